// A module for the loading tests: it loads, and its entry answers 42.
extern "C" __declspec(dllexport) int standin_module_main() {
    return 42;
}
