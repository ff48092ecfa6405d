// The few POSIX calls the platform-neutral unit tests use for their own
// scaffolding (scratch directories, environment variables), for mingw-w64.
// Forced into every cross-built test; the code under test never sees it.
#pragma once

#ifdef __cplusplus
#include <stdlib.h>

#include <direct.h>
#include <errno.h>
#include <string.h>
#include <windows.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    // _putenv_s("") would delete the variable; keep an empty one as POSIX does.
    if (!*value) return SetEnvironmentVariableA(name, "") ? 0 : -1;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

inline char* mkdtemp(char* pattern) {
    const size_t length = strlen(pattern);
    if (length < 6 || strcmp(pattern + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned long long seed = GetTickCount64() ^ (GetCurrentProcessId() * 2654435761ull) ^
                                  (static_cast<unsigned long long>(attempt) << 32);
        for (size_t i = length - 6; i < length; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            pattern[i] = alphabet[(seed >> 33) % (sizeof alphabet - 1)];
        }
        if (_mkdir(pattern) == 0) return pattern;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}
#endif
