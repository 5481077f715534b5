// A shared library without the plug-in entry point.
extern "C" int kvSomethingElse() { return 0; }
