// A process that holds something on a single-instance key until its
// standard input closes (or it is killed), for tests of the single-instance
// check:
//   instance_helper claim KEY    holds the key's lock (platform::SingleInstance)
//   instance_helper core         holds the shipping core's key, as a
//                                station's core running on the machine does
//   instance_helper segment KEY  holds a System V shared-memory segment on the
//                                numeric key that a QSharedMemory of KEY would
//                                use (ftok of its key file), as an unrelated
//                                program whose key happens to be equal would
// It prints "held" once it holds, "refused" when it cannot.
#include <QFile>
#include <QSharedMemory>

#include <cstdio>
#include <cstring>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "SingleInstance.h"

namespace {

void say(const char *text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

void wait_for_end_of_input() {
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
}

int hold_segment(const QString &key) {
  const QString file = QSharedMemory(key).nativeKey();
  const bool made_file = !QFile::exists(file);
  if (made_file) {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) {
      say("refused");
      return 1;
    }
  }
  const key_t number = ::ftok(QFile::encodeName(file).constData(), 'Q');
  const int id = number == -1 ? -1 : ::shmget(number, 1, IPC_CREAT | 0600);
  void *attached = id == -1 ? reinterpret_cast<void *>(-1) : ::shmat(id, nullptr, SHM_RDONLY);
  if (attached == reinterpret_cast<void *>(-1)) {
    std::fprintf(stderr, "instance_helper: no segment on %s: %s\n", qUtf8Printable(file), std::strerror(errno));
    if (made_file) QFile::remove(file);
    say("refused");
    return 1;
  }
  say("held");
  wait_for_end_of_input();
  ::shmdt(attached);
  ::shmctl(id, IPC_RMID, nullptr);
  if (made_file) QFile::remove(file);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const bool core = argc == 2 && std::strcmp(argv[1], "core") == 0;
  if (argc != 3 && !core) {
    std::fprintf(stderr, "usage: instance_helper claim|segment KEY, or instance_helper core\n");
    return 2;
  }
  const QString key = core ? QString::fromLatin1(platform::kCoreInstanceKey) : QString::fromLocal8Bit(argv[2]);
  if (!core && std::strcmp(argv[1], "segment") == 0) return hold_segment(key);
  platform::SingleInstance instance(key);
  if (!instance.claim()) {
    say("refused");
    return 1;
  }
  say("held");
  wait_for_end_of_input();
  return 0;
}
