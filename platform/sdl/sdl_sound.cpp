// The SDL2 sound device arrives with the sound ring.
