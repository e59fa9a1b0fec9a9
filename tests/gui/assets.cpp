// The GUI test's asset table, in the shape a project build generates: two files the test page loads.
#include "runtime/qor_embed.h"

#include <string.h>

// The size of the literal includes the terminating NUL, and the rows below subtract it, so each
// length counts only the file's bytes.
static const char kBoxSvg[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"60\">"
    "<rect width=\"100\" height=\"60\" fill=\"#38bdf8\"/></svg>\n";
static const char kHelloTxt[] = "hello asset\n";

typedef struct QORembRow {
    const char *path;
    const unsigned char *data;
    size_t len;
    const char *mime;
} QORembRow;

// Paths are stored without a leading slash and compared byte for byte, so a match must be exact
// and case-sensitive.
static const QORembRow qor_emb_rows[] = {
    { "data/hello.txt" , (const unsigned char*)kHelloTxt , sizeof kHelloTxt - 1 , "text/plain; charset=utf-8" },
    { "img/box.svg" , (const unsigned char*)kBoxSvg , sizeof kBoxSvg - 1 , "image/svg+xml" },
};

extern "C" int qor_embed_lookup(const char *path_in, const unsigned char **out_data, size_t *out_len,
    const char **out_mime) {
  // Any null pointer gives 0 and leaves every output untouched.
  if (!path_in || !out_data || !out_len || !out_mime) return 0;
  while (*path_in == '/') ++path_in;
  for (size_t i = 0; i < sizeof qor_emb_rows / sizeof qor_emb_rows[0]; ++i) {
    if (strcmp(qor_emb_rows[i].path, path_in) == 0) {
      *out_data = qor_emb_rows[i].data;
      *out_len = qor_emb_rows[i].len;
      *out_mime = qor_emb_rows[i].mime;
      return 1;
    }
  }
  // When no row matches, the outputs keep whatever the caller had in them.
  return 0;
}
