#pragma once
// Runs a piece of a test in a child process under a file-size limit (ulimit -f). The limit is
// the process's, so it would stay on the test runner; SIGXFSZ is put back to its default action
// in the child, so a write past the limit that is not handled ends the child with it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace sk::test {

// How the child ended and what it said.
struct LimitedRun {
    bool exited = false;  // ended by _exit (not by a signal)
    int code = -1;        // its exit code when it exited, else the signal that ended it
    std::string said;     // what the body put into its text
};

// Runs body in a child process whose file-size limit is `bytes` (ended after a minute should
// it hang). The child exits with what body returns; the text body fills comes back.
inline LimitedRun RunUnderFileSizeLimit(rlim_t bytes,
                                        const std::function<int(std::string* said)>& body) {
    LimitedRun run;
    int pipe[2];
    if (::pipe(pipe) != 0) {
        ADD_FAILURE() << "no pipe to the child";
        return run;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        ::alarm(60);
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string said;
        const int code = body(&said);
        [[maybe_unused]] const ssize_t n = ::write(pipe[1], said.data(), said.size());
        ::_exit(code);
    }
    ::close(pipe[1]);
    if (child < 0) {
        ::close(pipe[0]);
        ADD_FAILURE() << "no child process";
        return run;
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        run.said.append(buffer, static_cast<size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "the child was not waited for";
        return run;
    }
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return run;
}

}  // namespace sk::test
