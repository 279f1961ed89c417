/*
 * Exits 0 only if StepMovie reports that no movie is prepared.
 */
#include <jex/movie.h>
#include <stdio.h>
int main(void) {
  puts(MovieErrorText(-8));
  return StepMovie() == MOVIE_NOT_PREPARED ? 0 : 1;
}
