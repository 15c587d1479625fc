# Gathers Tarvo's distributable folder from a build of the windows preset, and checks that it
# holds exactly the files docs/windows.md names. Run in a "x64 Native Tools" PowerShell:
#   cmake --preset windows; cmake --build --preset windows
#   scripts\windows-deploy.ps1 -Qt C:\Qt\6.8.3\msvc2022_64 -Vcpkg C:\vcpkg\installed\x64-windows `
#       -Libs C:\tarvo-libs -ServiceAccountKey D:\secrets\service-account.json
param(
    [Parameter(Mandatory)] [string] $Qt,      # Qt for MSVC 2022 64-bit
    [Parameter(Mandatory)] [string] $Vcpkg,   # vcpkg's installed\x64-windows (OpenSSL, ICU)
    [Parameter(Mandatory)] [string] $Libs,    # install prefix of QtKeychain and QCoro
    [string] $ServiceAccountKey = "",         # supplied per installation, never in the repository
    [string] $Build = "build\windows",
    [string] $Out = "dist\Tarvo"
)
$ErrorActionPreference = "Stop"
Set-Location (Join-Path $PSScriptRoot "..")

if (Test-Path $Out) { Remove-Item -Recurse -Force $Out }
New-Item -ItemType Directory -Force $Out | Out-Null

# The program and its data folder, as the build tree holds them.
Copy-Item "$Build\Tarvo.exe" $Out
Copy-Item -Recurse "$Build\data" "$Out\data"
if ($ServiceAccountKey) { Copy-Item $ServiceAccountKey "$Out\data\service-account.json" }

# Qt's libraries and plug-ins for the program and the module (which also uses Network, Svg and
# Sql: the conversation history is an SQLite file).
& "$Qt\bin\windeployqt.exe" --release --network --svg --sql --no-translations `
    --no-system-d3d-compiler --no-system-dxc-compiler --no-opengl-sw --no-compiler-runtime `
    --dir $Out "$Out\Tarvo.exe"
if ($LASTEXITCODE) { throw "windeployqt failed" }
# Of the database drivers only SQLite's is used.
Get-ChildItem "$Out\sqldrivers" -File -Exclude "qsqlite.dll" | Remove-Item
# Qt's own texts in Russian; qt.conf points Qt at them and at the plug-ins beside the program.
New-Item -ItemType Directory -Force "$Out\translations" | Out-Null
Copy-Item "$Qt\translations\qtbase_ru.qm" "$Out\translations"
Set-Content -Encoding ASCII "$Out\qt.conf" "[Paths]`r`nPrefix = .`r`nPlugins = .`r`nTranslations = translations"

# Libraries outside Qt, beside the program (the module's dependencies are found there too).
Copy-Item "$Libs\bin\qt6keychain.dll", "$Libs\bin\QCoro6Core.dll", "$Libs\bin\QCoro6Network.dll" $Out
Copy-Item "$Vcpkg\bin\libcrypto-3-x64.dll", "$Vcpkg\bin\libssl-3-x64.dll" $Out
Copy-Item "$Vcpkg\bin\icuuc74.dll", "$Vcpkg\bin\icuin74.dll", "$Vcpkg\bin\icudt74.dll" $Out
# The C++ runtime, app-local.
$crt = Get-ChildItem "$env:VCToolsRedistDir\x64" -Directory -Filter "Microsoft.VC14*.CRT" |
    Select-Object -First 1
foreach ($dll in "msvcp140.dll", "msvcp140_1.dll", "vcruntime140.dll", "vcruntime140_1.dll") {
    Copy-Item (Join-Path $crt.FullName $dll) $Out
}

$expected = @(
    "Tarvo.exe", "qt.conf",
    "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "Qt6Network.dll", "Qt6Svg.dll", "Qt6Sql.dll",
    "qt6keychain.dll", "QCoro6Core.dll", "QCoro6Network.dll",
    "libcrypto-3-x64.dll", "libssl-3-x64.dll", "icuuc74.dll", "icuin74.dll", "icudt74.dll",
    "msvcp140.dll", "msvcp140_1.dll", "vcruntime140.dll", "vcruntime140_1.dll",
    "platforms\qwindows.dll", "styles\qmodernwindowsstyle.dll",
    "imageformats\qgif.dll", "imageformats\qico.dll", "imageformats\qjpeg.dll",
    "imageformats\qsvg.dll", "iconengines\qsvgicon.dll",
    "tls\qcertonlybackend.dll", "tls\qopensslbackend.dll", "tls\qschannelbackend.dll",
    "networkinformation\qnetworklistmanager.dll", "generic\qtuiotouchplugin.dll",
    "sqldrivers\qsqlite.dll",
    "translations\qtbase_ru.qm",
    "data\app.so", "data\settings.json", "data\MaterialIcons-Regular.ttf",
    "data\app_assets\assets\translations\ru.json", "data\app_assets\assets\app\app_logo.svg"
)
if ($ServiceAccountKey) { $expected += "data\service-account.json" }

$root = (Resolve-Path $Out).Path
$actual = Get-ChildItem -Recurse -File $Out | ForEach-Object { $_.FullName.Substring($root.Length + 1) }
$missing = $expected | Where-Object { $actual -notcontains $_ }
$extra = $actual | Where-Object { $expected -notcontains $_ }
if ($missing -or $extra) {
    Write-Host "Missing: $($missing -join ', ')"
    Write-Host "Not listed in docs/windows.md: $($extra -join ', ')"
    throw "$Out does not hold the documented files"
}
Write-Host "$Out is ready: $($actual.Count) files."
