/* The public headers compile on their own as C, with every warning. */
#include <jex/movie.h>
#include <jex/platform.h>

int jex_header_check(void);
int jex_header_check(void) {
  MovieShowFrameFn show = 0;
  MovieOpcodeFn opcode = 0;
  (void)show;
  (void)opcode;
  return MOVIE_OK;
}
