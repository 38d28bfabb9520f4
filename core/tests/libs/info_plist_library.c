/* A shared object that carries an Info.plist the way the testbed's stand-in
   libraries do: in a section named "__info_plist". Read, never loaded. */

__attribute__((section("__info_plist"), used)) static const char kInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict>\n"
    "<key>CFBundleIdentifier</key><string>com.zaruz.test.infoplist</string>\n"
    "<key>CFBundleVersion</key><string>7.3.0.120</string>\n"
    "</dict></plist>\n";

int zz_info_plist_library_marker(void) { return 1; }
