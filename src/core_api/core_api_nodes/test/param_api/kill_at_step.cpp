// Preloaded into knobkeeper by its restart test (LD_PRELOAD): kills the
// process at a chosen step of a parameter save, as a power cut or a crash
// would stop it. The step comes from KNOBKEEPER_KILL_AT, "<step>:<n>":
//   md5:n      before the n-th checksum of a pending parameter file (the dump
//              is written, its checksum not yet)
//   rename:n   before the n-th rename of a parameter file or checksum file
//   renamed:n  right after the n-th such rename
// Only the knobkeeper program itself is stopped; the tools it starts (and
// any other program) run untouched.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

struct Trigger
{
  std::string step;
  int n = 0;
};

bool inKnobkeeper()
{
  char exe[4096];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (length <= 0)
    return false;
  exe[length] = '\0';
  const char* base = std::strrchr(exe, '/');
  return std::strcmp(base ? base + 1 : exe, "knobkeeper") == 0;
}

const Trigger& trigger()
{
  static const Trigger parsed = [] {
    Trigger t;
    const char* spec = std::getenv("KNOBKEEPER_KILL_AT");
    if (!spec || !inKnobkeeper())
      return t;
    const char* colon = std::strchr(spec, ':');
    if (!colon)
      return t;
    t.step.assign(spec, colon);
    t.n = std::atoi(colon + 1);
    return t;
  }();
  return parsed;
}

bool endsWith(const char* text, const char* suffix)
{
  const std::size_t a = std::strlen(text), b = std::strlen(suffix);
  return a >= b && std::strcmp(text + a - b, suffix) == 0;
}

// Counts one occurrence of `step`; true when it is the one to die at.
bool due(const char* step, std::atomic<int>& count)
{
  const Trigger& t = trigger();
  if (t.step != step)
    return false;
  return ++count == t.n;
}

void die()
{
  kill(getpid(), SIGKILL);
}

std::atomic<int> md5_count{0};
std::atomic<int> rename_count{0};
std::atomic<int> renamed_count{0};

}  // namespace

extern "C" int rename(const char* from, const char* to)
{
  using Rename = int (*)(const char*, const char*);
  static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  const bool ours = std::strstr(to, "zarl_params.") != nullptr;
  if (ours && due("rename", rename_count))
    die();
  const int result = real(from, to);
  if (ours && due("renamed", renamed_count))
    die();
  return result;
}

extern "C" int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attributes, char* const argv[], char* const envp[])
{
  using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[],
                        char* const[]);
  static const Spawn real = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "posix_spawnp"));
  if (std::strcmp(file, "md5sum") == 0 && argv[1] && endsWith(argv[1], ".new") && due("md5", md5_count))
  {
    die();
  }
  return real(pid, file, actions, attributes, argv, envp);
}
