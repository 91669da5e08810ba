/* A plain C program that loads the library by its file name at run time and calls it, as any
 * program may: the library brings the window layer it needs with it.
 *   quillhaven_c_program PATH-TO-LIBRARY
 * Prints one line per failed check and a summary; exits 0 when all passed. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "quillhaven/quillhaven.h"

static int passed, failed;

static void check(int ok, const char* what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    printf("FAILED: %s\n", what);
  }
}

static const char* const kExports[] = {
    "ConvertKeyCode", "GetPostKeyEventHandle", "HookJournalRecord", "HookKeyboard",
    "HookMouse", "HookWndProc", "PostKeyMessages", "UnhookJournalRecord",
    "UnhookKeyboard", "UnhookMouse", "UnhookWndProc",
};

struct ConvertCase {
  const char* text;
  int result;
  int count;
  int codes[8];
};

static const struct ConvertCase kConvert[] = {
    {"abc", QH_OK, 3, {0x41, 0x42, 0x43}},
    {"^c", QH_OK, 3, {0x11, 0x43, 0x11}},
    {"+{F2}", QH_OK, 3, {0x10, 0x71, 0x10}},
    {"{TAB 2}", QH_OK, 2, {0x09, 0x09}},
    {"{NOSUCHKEY}", QH_ERR_UNKNOWN_NAME, 0, {0}},
    {"a{F1", QH_ERR_NO_CLOSING_BRACE, 1, {0x41}},
};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: quillhaven_c_program LIBRARY\n");
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    printf("FAILED: dlopen: %s\n0 passed, 1 failed\n", dlerror());
    return 1;
  }
  for (size_t i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) check(dlsym(lib, kExports[i]) != NULL, kExports[i]);

  /* The prototypes of the public header, applied to what dlsym found. */
  __typeof__(&ConvertKeyCode) convert = (__typeof__(&ConvertKeyCode))dlsym(lib, "ConvertKeyCode");
  __typeof__(&PostKeyMessages) post = (__typeof__(&PostKeyMessages))dlsym(lib, "PostKeyMessages");
  __typeof__(&GetPostKeyEventHandle) finished =
      (__typeof__(&GetPostKeyEventHandle))dlsym(lib, "GetPostKeyEventHandle");
  __typeof__(&HookKeyboard) hook_keyboard = (__typeof__(&HookKeyboard))dlsym(lib, "HookKeyboard");
  __typeof__(&UnhookKeyboard) unhook_keyboard = (__typeof__(&UnhookKeyboard))dlsym(lib, "UnhookKeyboard");
  if (!convert || !post || !finished || !hook_keyboard || !unhook_keyboard) {
    printf("%d passed, %d failed\n", passed, failed);
    return 1;
  }

  for (size_t i = 0; i < sizeof kConvert / sizeof kConvert[0]; ++i) {
    const struct ConvertCase* c = &kConvert[i];
    int codes[8];
    int count = 8;
    memset(codes, 0xff, sizeof codes);
    int result = convert(c->text, codes, &count);
    char what[96];
    snprintf(what, sizeof what, "ConvertKeyCode(\"%s\"): result %d, %d codes", c->text, result, count);
    check(result == c->result && count == c->count && memcmp(codes, c->codes, sizeof(int) * (size_t)count) == 0,
          what);
  }

  int too_many[QH_MAX_PLAYBACK + 1];
  for (int i = 0; i <= QH_MAX_PLAYBACK; ++i) too_many[i] = 0x41;
  check(post(too_many, QH_MAX_PLAYBACK + 1) == QH_ERR_FULL, "PostKeyMessages refuses a list longer than it takes");
  const int not_keys[] = {0x41, 0x100};
  check(post(not_keys, 2) == QH_ERR_FULL, "PostKeyMessages refuses a code that is no key");
  check(finished() != NULL, "GetPostKeyEventHandle gives the event");
  const int keys[] = {0x10, 0x41, 0x10};
  check(post(keys, 3) == QH_OK, "PostKeyMessages starts a playback");

  check(hook_keyboard(NULL) == 1, "HookKeyboard");
  check(unhook_keyboard() == 1, "UnhookKeyboard");

  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
