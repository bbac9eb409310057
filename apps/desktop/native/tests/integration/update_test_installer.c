/* Stands in for a release installer: records its arguments and exits. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const char* markers = getenv("UPDATE_TEST_MARKERS");
  if (!markers) return 2;
  char path[4096];
  snprintf(path, sizeof path, "%s/installer.args", markers);
  FILE* out = fopen(path, "w");
  if (!out) return 2;
  for (int i = 1; i < argc; ++i) fprintf(out, "%s\n", argv[i]);
  fclose(out);
  return 0;
}
