# The PulseAudio test fixture "pulse" (filled in by the capture tier).
