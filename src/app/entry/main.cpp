// The program's entry: the application main on the process's main thread.
#include "app/app.h"

int main(int argc, char** argv) { return app::appMain(argc, argv); }
