# The Xvfb test fixture "xvfb" (filled in by the integration tier).
