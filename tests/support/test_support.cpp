/*
 * Runs a child program with its standard streams on pipes and serves them from one poll loop, so
 * that neither side blocks on a full pipe while the other waits. The analyzer helpers are thin
 * calls on that runner, with program paths set by macros at build time. Reports can then have
 * their timing lines masked, so that those lines compare equal between runs.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input, bool closeStdin) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // The originals go once they are copied to 0, 1 and 2; a write end of its own stdin left open
    // in the child would keep it from seeing end of file.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit leaves the stdio buffers inherited from the parent
    // unflushed.
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // Lets a write to a child that has stopped reading fail with EPIPE instead of killing the test
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  ProgramResult result;
  size_t written = 0;
  int inFd = inPipe[1];
  if (closeStdin || input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // A write larger than the pipe's free room then returns a short count, and the loop goes on
    // draining the output.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  char buffer[65536];
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    int outIndex = -1, errIndex = -1, inIndex = -1;
    if (outOpen) {
      fds[n] = {outPipe[0], POLLIN, 0};
      outIndex = n++;
    }
    if (errOpen) {
      fds[n] = {errPipe[0], POLLIN, 0};
      errIndex = n++;
    }
    if (inFd >= 0) {
      fds[n] = {inFd, POLLOUT, 0};
      inIndex = n++;
    }
    if (poll(fds, nfds_t(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (inIndex >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t w = write(inFd, input.data() + written, input.size() - written);
      if (w > 0) written += size_t(w);
      // The child no longer reads: the input counts as done, which closes the pipe just below.
      if (w < 0 && errno != EAGAIN) written = input.size();
      if (written >= input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    struct Sink {
      int index;
      int fd;
      std::string* target;
      bool* open;
    };
    for (const Sink& sink : {Sink{outIndex, outPipe[0], &result.out, &outOpen},
                             Sink{errIndex, errPipe[0], &result.err, &errOpen}}) {
      // A hang-up without data is served too, since the read that returns 0 is what clears the
      // open flag.
      if (sink.index < 0 || (fds[sink.index].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t r = read(sink.fd, buffer, sizeof buffer);
      if (r > 0)
        sink.target->append(buffer, size_t(r));
      else
        *sink.open = false;
    }
  }
  if (inFd >= 0) close(inFd);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string sourcePath(const std::string& relative) { return std::string(M1V_SOURCE_DIR) + "/" + relative; }
std::string analyzerPath() { return M1V_ANALYZER; }
std::string framesToolPath() { return M1V_FRAMES; }

ProgramResult analyzeFile(const std::string& path) { return runProgram({analyzerPath(), path}); }
ProgramResult analyzeBytes(const std::string& bytes) {
  return runProgram({analyzerPath()}, bytes, bytes.empty());
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string maskTimings(const std::string& report) {
  static const char* const timed[] = {
      "Total Time Decoding:", "Avg. Decoding Time/Frame:", "Avg. Decoding Frames/Sec:", "\tTime to Decode:"};
  std::istringstream in(report);
  std::string line, masked;
  while (std::getline(in, line)) {
    for (const char* prefix : timed)
      if (line.rfind(prefix, 0) == 0) line = std::string(prefix) + " <time>";
    masked += line + "\n";
  }
  return masked;
}
