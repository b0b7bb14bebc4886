// Test builds only: the program's own calls of the blocking primitives come here (the linker's
// --wrap, set by the platform library), are checked against the calling thread's serving mark,
// and go on to the real function. Calls made inside the libraries themselves are not seen.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <string>

#include "platform/serving_thread.h"

struct _XDisplay;

namespace {

// O_CREAT and O_TMPFILE are the flags that carry a mode.
bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

void check_open(const char* path) { platform::check_may_wait("a file open", path ? path : ""); }

}  // namespace

extern "C" {

// The mode after the flags, which only O_CREAT and O_TMPFILE pass.
#define TLP_OPEN_WRAP(name, params, args)                \
  int __real_##name(params, int flags, ...);             \
  int __wrap_##name(params, int flags, ...) {            \
    check_open(path);                                    \
    mode_t mode = 0;                                     \
    if (takes_mode(flags)) {                             \
      va_list rest;                                      \
      va_start(rest, flags);                             \
      mode = va_arg(rest, mode_t);                       \
      va_end(rest);                                      \
    }                                                    \
    return __real_##name(args, flags, mode);             \
  }
#define TLP_COMMA ,
TLP_OPEN_WRAP(open, const char* path, path)
TLP_OPEN_WRAP(open64, const char* path, path)
TLP_OPEN_WRAP(openat, int dir TLP_COMMA const char* path, dir TLP_COMMA path)
TLP_OPEN_WRAP(openat64, int dir TLP_COMMA const char* path, dir TLP_COMMA path)
#undef TLP_COMMA
#undef TLP_OPEN_WRAP

// What the fortified headers call when the flags are not known at compile time.
int __real___open_2(const char* path, int flags);
int __wrap___open_2(const char* path, int flags) {
  check_open(path);
  return __real___open_2(path, flags);
}
int __real___open64_2(const char* path, int flags);
int __wrap___open64_2(const char* path, int flags) {
  check_open(path);
  return __real___open64_2(path, flags);
}
int __real___openat_2(int dir, const char* path, int flags);
int __wrap___openat_2(int dir, const char* path, int flags) {
  check_open(path);
  return __real___openat_2(dir, path, flags);
}
int __real___openat64_2(int dir, const char* path, int flags);
int __wrap___openat64_2(int dir, const char* path, int flags) {
  check_open(path);
  return __real___openat64_2(dir, path, flags);
}

FILE* __real_fopen(const char* path, const char* mode);
FILE* __wrap_fopen(const char* path, const char* mode) {
  check_open(path);
  return __real_fopen(path, mode);
}
FILE* __real_fopen64(const char* path, const char* mode);
FILE* __wrap_fopen64(const char* path, const char* mode) {
  check_open(path);
  return __real_fopen64(path, mode);
}
DIR* __real_opendir(const char* path);
DIR* __wrap_opendir(const char* path) {
  check_open(path);
  return __real_opendir(path);
}

int __real_fsync(int fd);
int __wrap_fsync(int fd) {
  platform::check_may_wait("fsync");
  return __real_fsync(fd);
}
int __real_fdatasync(int fd);
int __wrap_fdatasync(int fd) {
  platform::check_may_wait("fdatasync");
  return __real_fdatasync(fd);
}

pid_t __real_fork();
pid_t __wrap_fork() {
  platform::check_may_wait("fork");
  return __real_fork();
}
pid_t __real_forkpty(int* leader, char* name, const struct termios* term,
                     const struct winsize* size);
pid_t __wrap_forkpty(int* leader, char* name, const struct termios* term,
                     const struct winsize* size) {
  platform::check_may_wait("forkpty");
  return __real_forkpty(leader, name, term, size);
}
int __real_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
int __wrap_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  platform::check_may_wait("posix_spawn", path);
  return __real_posix_spawn(pid, path, actions, attr, argv, envp);
}
int __real_posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                        const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
int __wrap_posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                        const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  platform::check_may_wait("posix_spawnp", file);
  return __real_posix_spawnp(pid, file, actions, attr, argv, envp);
}

// A look that does not wait (WNOHANG) is no wait.
pid_t __real_waitpid(pid_t pid, int* status, int options);
pid_t __wrap_waitpid(pid_t pid, int* status, int options) {
  if ((options & WNOHANG) == 0) platform::check_may_wait("waitpid");
  return __real_waitpid(pid, status, options);
}
int __real_waitid(idtype_t type, id_t id, siginfo_t* info, int options);
int __wrap_waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  if ((options & WNOHANG) == 0) platform::check_may_wait("waitid");
  return __real_waitid(type, id, info, options);
}

int __real_connect(int fd, const struct sockaddr* address, socklen_t length);
int __wrap_connect(int fd, const struct sockaddr* address, socklen_t length) {
  platform::check_may_wait("connect");
  return __real_connect(fd, address, length);
}

// Account lookups go through NSS (files, but also LDAP or SSSD where the machine uses them).
struct passwd* __real_getpwuid(uid_t uid);
struct passwd* __wrap_getpwuid(uid_t uid) {
  platform::check_may_wait("an account lookup", "getpwuid");
  return __real_getpwuid(uid);
}
int __real_getpwuid_r(uid_t uid, struct passwd* pw, char* buf, size_t size, struct passwd** out);
int __wrap_getpwuid_r(uid_t uid, struct passwd* pw, char* buf, size_t size, struct passwd** out) {
  platform::check_may_wait("an account lookup", "getpwuid_r");
  return __real_getpwuid_r(uid, pw, buf, size, out);
}
struct passwd* __real_getpwnam(const char* name);
struct passwd* __wrap_getpwnam(const char* name) {
  platform::check_may_wait("an account lookup", "getpwnam");
  return __real_getpwnam(name);
}
int __real_getpwnam_r(const char* name, struct passwd* pw, char* buf, size_t size,
                      struct passwd** out);
int __wrap_getpwnam_r(const char* name, struct passwd* pw, char* buf, size_t size,
                      struct passwd** out) {
  platform::check_may_wait("an account lookup", "getpwnam_r");
  return __real_getpwnam_r(name, pw, buf, size, out);
}
struct group* __real_getgrnam(const char* name);
struct group* __wrap_getgrnam(const char* name) {
  platform::check_may_wait("an account lookup", "getgrnam");
  return __real_getgrnam(name);
}
int __real_getgrouplist(const char* user, gid_t group, gid_t* groups, int* count);
int __wrap_getgrouplist(const char* user, gid_t group, gid_t* groups, int* count) {
  platform::check_may_wait("an account lookup", "getgrouplist");
  return __real_getgrouplist(user, group, groups, count);
}

// D-Bus: opening a bus connects to it, and a call waits for its answer.
int __real_sd_bus_open_system(sd_bus** bus);
int __wrap_sd_bus_open_system(sd_bus** bus) {
  platform::check_may_wait("a D-Bus connection", "system bus");
  return __real_sd_bus_open_system(bus);
}
int __real_sd_bus_open_user(sd_bus** bus);
int __wrap_sd_bus_open_user(sd_bus** bus) {
  platform::check_may_wait("a D-Bus connection", "user bus");
  return __real_sd_bus_open_user(bus);
}
int __real_sd_bus_call(sd_bus* bus, sd_bus_message* m, uint64_t usec, sd_bus_error* error,
                       sd_bus_message** reply);
int __wrap_sd_bus_call(sd_bus* bus, sd_bus_message* m, uint64_t usec, sd_bus_error* error,
                       sd_bus_message** reply) {
  platform::check_may_wait("a D-Bus call", sd_bus_message_get_member(m));
  return __real_sd_bus_call(bus, m, usec, error, reply);
}
// Variadic: passed on through its va_list form.
int __wrap_sd_bus_call_method(sd_bus* bus, const char* destination, const char* path,
                              const char* interface, const char* member, sd_bus_error* error,
                              sd_bus_message** reply, const char* types, ...) {
  platform::check_may_wait("a D-Bus call", member);
  va_list args;
  va_start(args, types);
  const int r = sd_bus_call_methodv(bus, destination, path, interface, member, error, reply,
                                    types, args);
  va_end(args);
  return r;
}
int __real_sd_bus_get_property(sd_bus* bus, const char* destination, const char* path,
                               const char* interface, const char* member, sd_bus_error* error,
                               sd_bus_message** reply, const char* type);
int __wrap_sd_bus_get_property(sd_bus* bus, const char* destination, const char* path,
                               const char* interface, const char* member, sd_bus_error* error,
                               sd_bus_message** reply, const char* type) {
  platform::check_may_wait("a D-Bus call", member);
  return __real_sd_bus_get_property(bus, destination, path, interface, member, error, reply,
                                    type);
}
int __real_sd_bus_get_property_trivial(sd_bus* bus, const char* destination, const char* path,
                                       const char* interface, const char* member,
                                       sd_bus_error* error, char type, void* ret);
int __wrap_sd_bus_get_property_trivial(sd_bus* bus, const char* destination, const char* path,
                                       const char* interface, const char* member,
                                       sd_bus_error* error, char type, void* ret) {
  platform::check_may_wait("a D-Bus call", member);
  return __real_sd_bus_get_property_trivial(bus, destination, path, interface, member, error,
                                            type, ret);
}

// The file streams' opens, which happen inside the C++ library: caught where the program names
// them (the constructors and open members of std::ifstream and std::ofstream, and the buffer's).
#define TLP_FSTREAM_WRAP(mangled, path_type, path_text)          \
  void __real_##mangled(void* self, path_type path, int mode);   \
  void __wrap_##mangled(void* self, path_type path, int mode) {  \
    check_open(path_text);                                        \
    __real_##mangled(self, path, mode);                           \
  }
TLP_FSTREAM_WRAP(_ZNSt14basic_ifstreamIcSt11char_traitsIcEEC1EPKcSt13_Ios_Openmode,
                 const char*, path)
TLP_FSTREAM_WRAP(
    _ZNSt14basic_ifstreamIcSt11char_traitsIcEEC1ERKNSt7__cxx1112basic_stringIcS1_SaIcEEESt13_Ios_Openmode,
    const std::string&, path.c_str())
TLP_FSTREAM_WRAP(_ZNSt14basic_ifstreamIcSt11char_traitsIcEE4openEPKcSt13_Ios_Openmode,
                 const char*, path)
TLP_FSTREAM_WRAP(_ZNSt14basic_ofstreamIcSt11char_traitsIcEEC1EPKcSt13_Ios_Openmode,
                 const char*, path)
TLP_FSTREAM_WRAP(
    _ZNSt14basic_ofstreamIcSt11char_traitsIcEEC1ERKNSt7__cxx1112basic_stringIcS1_SaIcEEESt13_Ios_Openmode,
    const std::string&, path.c_str())
TLP_FSTREAM_WRAP(_ZNSt14basic_ofstreamIcSt11char_traitsIcEE4openEPKcSt13_Ios_Openmode,
                 const char*, path)
#undef TLP_FSTREAM_WRAP
// Where the constructors above are inlined (optimised builds), the buffer's own open is called.
void* __real__ZNSt13basic_filebufIcSt11char_traitsIcEE4openEPKcSt13_Ios_Openmode(void* self,
                                                                                   const char* path,
                                                                                   int mode);
void* __wrap__ZNSt13basic_filebufIcSt11char_traitsIcEE4openEPKcSt13_Ios_Openmode(void* self,
                                                                                   const char* path,
                                                                                   int mode) {
  check_open(path);
  return __real__ZNSt13basic_filebufIcSt11char_traitsIcEE4openEPKcSt13_Ios_Openmode(self, path,
                                                                                     mode);
}

// The X server's connection.
_XDisplay* __real_XOpenDisplay(const char* name);
_XDisplay* __wrap_XOpenDisplay(const char* name) {
  platform::check_may_wait("a connection to the X server", name ? name : "");
  return __real_XOpenDisplay(name);
}

}  // extern "C"
