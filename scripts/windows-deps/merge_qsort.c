/* qsort for the colour quantizer built for Windows, sorting exactly as the
   GNU C library's qsort does: a top-down merge sort that splits n elements
   into n / 2 and the rest and, merging, takes the left element first when
   compare(left, right) <= 0. The quantizer sorts its palette by popularity
   with a comparison that never answers "equal" (1 for a tie), so the order
   of colours of equal popularity depends on which pairs a sort compares,
   and the Windows C runtime's quicksort orders them otherwise; the
   palettes, and every picture after them, then differ. Its files are
   compiled with -Dqsort=jex_merge_qsort. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef int (*jex_compare)(const void *, const void *);

static void merge_sort(char *base, size_t count, size_t size, jex_compare compare, char *temp) {
  if (count <= 1) return;
  size_t left = count / 2, right = count - left;
  char *a = base, *b = base + left * size, *out = temp;
  merge_sort(a, left, size, compare, temp);
  merge_sort(b, right, size, compare, temp);
  while (left > 0 && right > 0) {
    if (compare(a, b) <= 0) {
      memcpy(out, a, size);
      a += size;
      --left;
    } else {
      memcpy(out, b, size);
      b += size;
      --right;
    }
    out += size;
  }
  /* What is left of the right half is in place already. */
  if (left > 0) memcpy(out, a, left * size);
  memcpy(base, temp, (count - right) * size);
}

void jex_merge_qsort(void *base, size_t count, size_t size, jex_compare compare) {
  if (count < 2 || size == 0) return;
  /* A palette of 256 colours fits on the stack. */
  char local[8192];
  char *temp = count <= sizeof local / size ? local
               : count <= SIZE_MAX / size   ? malloc(count * size)
                                            : NULL;
  if (temp == NULL) {
    qsort(base, count, size, compare); /* sorted all the same, ties otherwise */
    return;
  }
  merge_sort(base, count, size, compare, temp);
  if (temp != local) free(temp);
}
