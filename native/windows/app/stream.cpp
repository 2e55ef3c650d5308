namespace tonewick {}
