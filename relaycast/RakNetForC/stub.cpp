// Returns the version as constant text that callers must not free.
extern "C" const char* Version() {
    return "4.110767 ";
}
