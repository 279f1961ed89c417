// The recording sound device arrives with the sound ring.
