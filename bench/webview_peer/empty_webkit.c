/* The peer of the program's "--version" start (bench/idle_memory): a program linked with GTK and
 * WebKit that prints a line and ends, so its CPU is what loading those libraries costs.
 *
 *     bench_empty_webkit --version
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

int main(void) {
  /* Referenced so the linker keeps both libraries, as the program needs them. */
  printf("empty %u.%u\n", gtk_get_major_version(), webkit_get_major_version());
  return 0;
}
