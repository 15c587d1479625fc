#include "tests/host/win32/win32_test.h"
#include "tests/host/win32/win32_test_paths.h"

#include <cstring>

namespace {

// Read back from the stand-in program, which carries the program's resource script.
std::wstring program() {
    return besideThisProgram(L"tarvo_standin.exe");
}

HMODULE resources() {
    // Mapped as data, so none of its code runs and its imports are not loaded. The static keeps
    // one handle for the life of the test process.
    static HMODULE module = LoadLibraryExW(
        program().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    return module;
}

// Returns a copy of the resource, or an empty string if it is not found, so callers can tell by
// the size.
std::string resourceBytes(const wchar_t* name, const wchar_t* type) {
    HRSRC found = FindResourceW(resources(), name, type);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(resources(), found);
    const auto* data = static_cast<const char*>(LockResource(loaded));
    return std::string(data, SizeofResource(resources(), found));
}

#pragma pack(push, 2)
// The head of an icon group resource, 6 bytes long; count entries of the next type follow it
// directly.
struct IconGroupHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
// The packing matters here: 4 single bytes, two WORDs, a DWORD and a WORD make 14 bytes, where
// default alignment would pad to 16. A group with one icon is 6 + 14 = 20 bytes, and with padding
// the size check below would ask for 22.
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colorCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    // The number of the RT_ICON resource that holds the image itself.
    WORD id;
};
#pragma pack(pop)

// The folder 040904e4 is language 0x0409 with code page 0x04E4, which is 1252, the same pair
// versionInformation expects as the translation. A missing name gives "(missing)", so the
// comparison shows it.
std::wstring versionString(const std::string& block, const wchar_t* name) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) ||
        !value)
        return L"(missing)";
    // The length counts the closing zero: "1.0.0+2" has 7 characters and is reported as 8. The
    // value points into the block, so it is copied out.
    return std::wstring(value, length ? length - 1 : 0);
}

// Cuts each character down to one byte, which is right only for ASCII text such as the names and
// values expected here.
std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

} // namespace

TEST(oneIconOf256PixelsAt32Bits) {
    CHECK(resources() != nullptr);
    // The same icon has to be found by number and by name.
    const wchar_t* names[] = {MAKEINTRESOURCEW(101), L"IDI_ICON1"};
    std::string images[2];
    for (int i = 0; i < 2; ++i) {
        win32test::currentRow() = i == 0 ? "101" : "IDI_ICON1";
        const std::string group = resourceBytes(names[i], RT_GROUP_ICON);
        CHECK(group.size() >= sizeof(IconGroupHeader) + sizeof(IconGroupEntry));
        // Without this, the copies below would read past the end of a missing or short group.
        if (group.size() < sizeof(IconGroupHeader) + sizeof(IconGroupEntry))
            continue;
        IconGroupHeader header;
        IconGroupEntry entry;
        std::memcpy(&header, group.data(), sizeof(header));
        std::memcpy(&entry, group.data() + sizeof(header), sizeof(entry));
        CHECK_EQ(header.type, 1);
        CHECK_EQ(header.count, 1);
        // The size is stored in one byte, which ends at 255, so 0 stands for 256.
        CHECK_EQ(entry.width, 0); // 256
        CHECK_EQ(entry.height, 0);
        CHECK_EQ(entry.bitCount, 32);
        images[i] = resourceBytes(MAKEINTRESOURCEW(entry.id), RT_ICON);
    }
    // Both names point at the same image.
    CHECK(!images[0].empty());
    CHECK(images[0] == images[1]);
}

TEST(theIconLoadsAt256Pixels) {
    // Loaded without LR_SHARED, so the icon belongs to this test and has to be destroyed at the
    // end.
    HICON icon = static_cast<HICON>(
        LoadImageW(resources(), MAKEINTRESOURCEW(101), IMAGE_ICON, 256, 256, 0));
    CHECK(icon != nullptr);
    if (!icon)
        return;
    // GetIconInfo creates new colour and mask bitmaps, and both have to be deleted by the caller.
    ICONINFO info{};
    CHECK(GetIconInfo(icon, &info));
    BITMAP colour{};
    GetObjectW(info.hbmColor, sizeof(colour), &colour);
    CHECK_EQ(colour.bmWidth, 256);
    CHECK_EQ(colour.bmHeight, 256);
    CHECK_EQ(colour.bmBitsPixel, 32);

    // Upright: the bubble is opaque, the corner and the spark in its middle transparent.
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = 256;
    // A negative height asks for rows from the top down. The pixel at (128, 40) is then at 40 *
    // 256 + 128 = 10368; with a positive height the same index would be in a row counted from the
    // bottom.
    format.bmiHeader.biHeight = -256;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<DWORD> pixels(256 * 256);
    HDC screen = GetDC(nullptr);
    CHECK_EQ(GetDIBits(screen, info.hbmColor, 0, 256, pixels.data(), &format, DIB_RGB_COLORS),
             256);
    ReleaseDC(nullptr, screen);
    // Alpha is the top byte of each 32-bit pixel.
    const auto alpha = [&](int x, int y) { return pixels[y * 256 + x] >> 24; };
    CHECK_EQ(alpha(2, 2), 0u);
    CHECK_EQ(alpha(128, 40), 255u);
    CHECK_EQ(alpha(128, 104), 0u);
    CHECK_EQ(alpha(51, 119), 255u);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
}

TEST(versionInformation) {
    const DWORD size = GetFileVersionInfoSizeW(program().c_str(), nullptr);
    CHECK(size > 0);
    // The pointers that VerQueryValueW hands out below lie inside this block, so it has to stay
    // alive and unchanged while they are used.
    std::string block(size, '\0');
    CHECK(GetFileVersionInfoW(program().c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    CHECK(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    if (fixed) {
        CHECK_EQ(fixed->dwSignature, static_cast<DWORD>(0xFEEF04BD));
        // Each DWORD holds two numbers of 16 bits: 0x00010000 is 1.0 and 0x00000002 is 0.2,
        // together 1.0.0.2. The text form further down writes the same version as 1.0.0+2.
        CHECK_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(0x00010000));
        CHECK_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(0x00000002));
        CHECK_EQ(fixed->dwProductVersionMS, static_cast<DWORD>(0x00010000));
        CHECK_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(0x00000002));
        CHECK_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    }

    WORD* translation = nullptr;
    CHECK(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                         reinterpret_cast<void**>(&translation), &length));
    // Four bytes are exactly one pair of WORDs, language and code page, so a second translation
    // would fail here.
    CHECK_EQ(length, 4u);
    if (translation) {
        CHECK_EQ(translation[0], 0x0409);
        CHECK_EQ(translation[1], 1252);
    }

    struct Row {
        const wchar_t* name;
        const char* expected;
    };
    const Row rows[] = {
        {L"FileVersion", "1.0.0+2"},
        {L"ProductVersion", "1.0.0+2"},
        {L"FileDescription", "qel_gpt_desktop"},
        {L"InternalName", "qel_gpt_desktop"},
        {L"ProductName", "qel_gpt_desktop"},
        {L"OriginalFilename", "qel_gpt_desktop.exe"},
        {L"CompanyName", "Tarvo"},
        {L"LegalCopyright", "Copyright (C) 2026 Tarvo. All rights reserved."},
    };
    for (const Row& row : rows) {
        win32test::currentRow() = narrow(row.name);
        CHECK_EQ(narrow(versionString(block, row.name)), std::string(row.expected));
    }
}

TEST(applicationManifest) {
    const std::string manifest = resourceBytes(CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    // Compared as exact text: other spacing, quotes or attribute order in the manifest fails the
    // check even if the meaning is the same.
    const char* pieces[] = {
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
        "PerMonitorV2</dpiAwareness>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>", // 10 and later
        "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>", // 8.1
        "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>", // 8
        "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>", // 7
    };
    for (const char* piece : pieces) {
        win32test::currentRow() = piece;
        CHECK(manifest.find(piece) != std::string::npos);
    }
}

TEST(aWindowsGuiProgramForX64) {
    const std::string image = [] {
        HANDLE file = CreateFileW(program().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        std::string head(4096, '\0');
        DWORD read = 0;
        ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &read, nullptr);
        CloseHandle(file);
        // Cut to what was really read, as the file may be shorter than the buffer.
        head.resize(read);
        return head;
    }();
    IMAGE_DOS_HEADER dos{};
    std::memcpy(&dos, image.data(), sizeof(dos));
    IMAGE_NT_HEADERS64 nt{};
    // The DOS header holds the offset of the NT headers in e_lfanew; they are expected to lie
    // within the 4096 bytes read.
    std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof(nt));
    CHECK_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    // With this subsystem Windows does not give the program a console at start.
    CHECK_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

WIN32_TEST_MAIN
