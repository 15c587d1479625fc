// The DLL that standin_module_with_dependency imports; built into a folder that Windows does
// not search, so the module cannot be loaded.
extern "C" __declspec(dllexport) int standin_dependency_value() {
    return 7;
}
