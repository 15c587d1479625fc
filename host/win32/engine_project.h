#pragma once

#include <string>
#include <vector>

// What the UI engine is started with. The paths are relative to the program's folder.
struct EngineProject {
    std::wstring assetsPath;
    std::wstring icuDataPath;
    std::wstring modulePath;
    // Empty: the module's default entry.
    std::string entrypoint;
    // UTF-8, in order, without the program's path.
    std::vector<std::string> entryArguments;

    // <folder>\app_assets, <folder>\icudtl.dat and <folder>\app.so.
    static EngineProject fromFolder(const std::wstring& folder) {
        EngineProject project;
        project.assetsPath = folder + L"\\app_assets";
        project.icuDataPath = folder + L"\\icudtl.dat";
        project.modulePath = folder + L"\\app.so";
        return project;
    }
};
