#pragma once

// Helpers that make writes fail for real: a child process with a file size limit or without root's rights.

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct ChildResult {
    int exitCode = -1; // -1 when the child did not exit normally
};

// Runs body in a forked child and returns its exit code; the parent's files and state stay untouched.
template <typename Body>
ChildResult RunInChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 3;
        try {
            code = body();
        } catch (...) {
            code = 4;
        }
        ::_exit(code);
    }
    ChildResult result;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

// A full disk as the program sees it: writes past the limit come back short, then fail.
inline void LimitFileSize(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Root ignores permission bits; an unwritable folder needs an ordinary user.
inline void DropRootPrivileges() {
    if (::geteuid() == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(5);
        }
    }
}
