// The SDL2 display arrives with the player.
