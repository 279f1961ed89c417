/* A minimal host of the JEX engine: plays a movie file in an SDL2 window,
 * through the engine's public C API alone.   minimal_host MOVIE
 * Escape or closing the window stops. Exit status: 0 when the movie played
 * to its end or was stopped, 1 when the engine refused it, 2 on set-up. */
#include <SDL.h>
#include <jex/movie.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { SCREEN_W = 640, SCREEN_H = 480 };

/* The engine's video buffers, made by our display: rows without gaps. */
struct MovieSurface {
  uint32_t bits;
  uint8_t pixels[];
};

static uint32_t g_palette[256];             /* ARGB of each palette entry */
static uint8_t g_index[SCREEN_H][SCREEN_W]; /* the screen of an 8-bit movie */
static uint32_t g_argb[SCREEN_H][SCREEN_W]; /* what is shown */
static int g_high_colour;                   /* the last frame was 16-bit */

/* ---- Engine callbacks: all run on the thread that calls the engine. --- */
static void *Alloc(uint32_t size) { return malloc(size); }
static void Free(void *block) { free(block); }
/* Must read exactly count bytes, or return 0. */
static int32_t Read(MovieStream stream, void *dest, uint32_t count) {
  return fread(dest, 1, count, (FILE *)stream) == count;
}

static int32_t CreateSurface(void *context, uint32_t width, uint32_t height, uint32_t bits,
                             MovieSurface **surface) {
  (void)context;
  *surface = malloc(sizeof(MovieSurface) + (size_t)width * height * (bits / 8));
  if (*surface == NULL) return 1;
  (*surface)->bits = bits;
  return 0;
}
static int32_t LockSurface(void *context, MovieSurface *surface, uint8_t **pixels) {
  (void)context;
  *pixels = surface->pixels;
  return 0;
}
static void UnlockSurface(void *context, MovieSurface *surface) { (void)context, (void)surface; }
static void ReleaseSurface(void *context, MovieSurface *surface) { (void)context, free(surface); }

/* Entries are 6-bit red, green, blue; they are shown from the next frame. */
static void Palette(const uint8_t *table, uint32_t start, uint32_t count) {
  for (uint32_t i = start; i < start + count; ++i) {
    const uint8_t *c = table + 3 * i;
    g_palette[i] = 0xFF000000u | (uint32_t)(c[0] << 2 | c[0] >> 4) << 16 |
                   (uint32_t)(c[1] << 2 | c[1] >> 4) << 8 | (uint32_t)(c[2] << 2 | c[2] >> 4);
  }
}

/* A 5-bit colour value widened to 8 bits as jex_frame_convert does: the top
 * bits repeat below, so 31 (white) becomes 255 and 0 stays 0. */
static uint32_t Widen5(uint32_t v) { return (v & 31) << 3 | (v & 31) >> 2; }

/* Copies the frame's update rectangle to our screen. x, width and screen_x
 * count bytes; the surface stays the engine's and is only read here. */
static int32_t ShowFrame(MovieSurface *s, uint32_t row_width, uint32_t rows, uint32_t x, uint32_t y,
                         uint32_t width, uint32_t height, uint32_t screen_x, uint32_t screen_y) {
  const uint32_t bpp = s->bits / 8;
  (void)rows;
  g_high_colour = bpp == 2;
  for (uint32_t r = 0; r < height && screen_y + y + r < SCREEN_H; ++r) {
    const uint8_t *in = s->pixels + (size_t)(y + r) * row_width + x;
    for (uint32_t c = 0; c < width / bpp && (screen_x + x) / bpp + c < SCREEN_W; ++c) {
      const uint32_t sx = (screen_x + x) / bpp + c, sy = screen_y + y + r;
      if (bpp == 1) {
        g_index[sy][sx] = in[c];
      } else { /* 0RRRRRGGGGGBBBBB, little-endian */
        const uint32_t w = (uint32_t)(in[2 * c] | in[2 * c + 1] << 8);
        g_argb[sy][sx] = 0xFF000000u | Widen5(w >> 10) << 16 | Widen5(w >> 5) << 8 | Widen5(w);
      }
    }
  }
  return 0;
}

static void Present(SDL_Renderer *renderer, SDL_Texture *texture) {
  if (!g_high_colour) { /* palette changes reach the whole screen */
    for (int y = 0; y < SCREEN_H; ++y)
      for (int x = 0; x < SCREEN_W; ++x) g_argb[y][x] = g_palette[g_index[y][x]];
  }
  SDL_UpdateTexture(texture, NULL, g_argb, SCREEN_W * 4);
  SDL_RenderCopy(renderer, texture, NULL, NULL);
  SDL_RenderPresent(renderer);
}

static int Quit(void) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) return 1;
    if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  static const MovieDisplay display = {NULL, CreateSurface, LockSurface, UnlockSurface,
                                       ReleaseSurface};
  if (argc != 2) return fprintf(stderr, "usage: minimal_host MOVIE\n"), 2;
  FILE *file = fopen(argv[1], "rb");
  if (file == NULL) return fprintf(stderr, "minimal_host: cannot open %s\n", argv[1]), 2;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return fprintf(stderr, "SDL: %s\n", SDL_GetError()), 2;
  SDL_Window *window = SDL_CreateWindow("minimal_host", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, SCREEN_W, SCREEN_H, 0);
  SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, 0) : NULL;
  SDL_Texture *texture = renderer
                             ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                 SDL_TEXTUREACCESS_STREAMING, SCREEN_W, SCREEN_H)
                             : NULL;
  if (texture == NULL) return fprintf(stderr, "SDL: %s\n", SDL_GetError()), 2;

  /* Set-up: every setter before PrepMovie. The screen is described as high
   * colour so that both 8-bit and 16-bit movies fit; there is no screen
   * memory, so every frame comes through ShowFrame. No sound device is
   * installed: the movie plays silently, paced by the engine's own clock. */
  SetMovieMemory(Alloc, Free);
  SetMovieReader(Read);
  SetMovieDisplay(&display);
  SetMovieShowFrame(ShowFrame);
  SetMoviePalette(Palette);
  SetMovieScreen(SCREEN_W, SCREEN_H, SCREEN_W * 2, 0, NULL, 0, 0, NULL, 1);

  /* -1, -1 centres the picture; track 0 would be the first sound track. */
  int32_t result = PrepMovie((MovieStream)file, -1, -1, 0);
  while (result == MOVIE_OK) {
    if (Quit()) break;
    result = StepMovie(); /* decodes one frame and waits for its time */
    if (result == MOVIE_OK) Present(renderer, texture);
  }
  uint32_t played = 0, dropped = 0;
  GetMovieStats(&played, &dropped);
  CloseMovie(); /* stops the clock, frees the read and video buffers */

  printf("%u frames, %u dropped: %s\n", (unsigned)played, (unsigned)dropped,
         MovieErrorText(result));
  if (result < MOVIE_END) fprintf(stderr, "minimal_host: %s\n", MovieErrorText(result));
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  fclose(file);
  return result < MOVIE_END ? 1 : 0;
}
