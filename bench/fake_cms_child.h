// A fake CMS in a child process, forked before any thread starts, so the
// CPU time and the peak memory a benchmark measures are the tool's alone.
// The child writes its sites to the pipe, serves until the parent lets it go,
// then writes what it counted.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vexor::bench {

struct FakeCmsChild {
  pid_t pid = -1;
  FILE* from = nullptr;  // what the child writes
  int go = -1;           // closed by release()
  // Lets the child stop; its counts follow on `from`.
  void release() { close(go); }
  void wait() { waitpid(pid, nullptr, 0); }
};

// `serve(toParent, go)` runs in the child and never returns.
template <typename Serve>
FakeCmsChild forkFakeCms(Serve serve) {
  int fromChild[2], go[2];
  if (pipe(fromChild) || pipe(go)) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    close(fromChild[0]);
    close(go[1]);
    serve(fromChild[1], go[0]);
    _exit(0);
  }
  close(fromChild[1]);
  close(go[0]);
  return {child, fdopen(fromChild[0], "r"), go[1]};
}

// The process's peak resident memory (VmHWM), in kB; -1 when unknown.
inline long peakMemoryKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace vexor::bench
