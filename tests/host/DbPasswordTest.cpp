// Where the database password comes from: the settings, a systemd credential
// or nothing (libpq's password file), on a temporary credentials folder.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "TestEnv.h"
#include "host/base/DbPassword.h"

// Calls DatabasePassword for a table of settings, credential names and folders, and compares the
// password, the text naming its source and whether an error is set. The credential files are
// written once; each row starts from fresh ServerSettings, so no row depends on another. A row
// that expects an error also expects an empty password and source: a named credential that fails
// must not fall back to the settings.
TEST(DatabasePassword, SourcesInTheirOrder)
{
    TempDir creds;
    WriteWholeFile(creds.file("dbpassword"), "from-default\n");
    // Only the first line is the password, and its CRLF is cut off: "from-other".
    WriteWholeFile(creds.file("other"), "from-other\r\nsecond line ignored");
    // The length is given because a plain literal would end at the zero byte and leave just "a" in
    // the file.
    WriteWholeFile(creds.file("zero"), std::string("a\0b", 3));
    // 5000 bytes, above the limit of 4096.
    WriteWholeFile(creds.file("large"), std::string(5000, 'x'));
    // The relative target leads to the good file beside it, so the refusal must come from the link
    // itself.
    ASSERT_EQ(::symlink("dbpassword", creds.file("link").c_str()), 0);
    const std::string dir = creds.path();

    struct Case {
        const char* what;
        std::string settingsPassword, credential;
        const char* credentialsDir;
        std::string password, source;
        bool error;
    } cases[] = {
        {"the settings win over the default credential", "file-pw", "", dir.c_str(), "file-pw", "the settings", false},
        {"an empty password takes the default credential", "", "", dir.c_str(), "from-default",
         "the credential dbpassword", false},
        {"a named credential wins over the settings", "file-pw", "other", dir.c_str(), "from-other",
         "the credential other", false},
        {"without credentials libpq's password file serves", "", "", nullptr, "", "libpq's password file", false},
        {"an empty folder variable is none", "", "", "", "", "libpq's password file", false},
        {"a named credential that is missing is an error", "file-pw", "absent", dir.c_str(), "", "", true},
        {"a named credential without the folder is an error", "", "other", nullptr, "", "", true},
        {"a zero byte is refused", "", "zero", dir.c_str(), "", "", true},
        {"more than 4 KiB is refused", "", "large", dir.c_str(), "", "", true},
        {"a link is not followed", "", "link", dir.c_str(), "", "", true},
        {"a path is no credential name", "", "../dbpassword", dir.c_str(), "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServerSettings s;
        s.DBPassword = c.settingsPassword;
        s.DBPasswordCredential = c.credential;
        TDbPassword got = DatabasePassword(s, c.credentialsDir);
        EXPECT_EQ(got.Password, c.password);
        EXPECT_EQ(got.Source, c.source);
        EXPECT_EQ(!got.Error.empty(), c.error) << got.Error;
        // The error names the file, never what it holds.
        EXPECT_EQ(got.Error.find("from-"), std::string::npos);
    }
}
