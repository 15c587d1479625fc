// A module that imports a DLL at load time, as the application module imports Qt's.
extern "C" __declspec(dllimport) int standin_dependency_value();

extern "C" __declspec(dllexport) int standin_module_main() {
    return standin_dependency_value();
}
