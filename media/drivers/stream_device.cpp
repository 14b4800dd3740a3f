/*
 * Carries bytes between a descriptor and the owner of a link device. The creator supplies a
 * callback that opens the descriptor; writes go straight to it from the caller, while a reader
 * thread, started by each successful open, reports what arrives. Both sides share one state object
 * hung on the device, with two atomic flags: one asks the reader to end, the other tells that it
 * ended because the line went.
 */
#include "media/drivers/stream_device.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace {

struct stream_state {
  std::string name;
  stream_open_fn open_stream;
  const char* prefix;
  int fd = -1;
  sthread_t reader = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<bool> lost{false};  // the reader saw the line go
  cdev* dev = nullptr;
};

stream_state* st(cdev* d) { return static_cast<stream_state*>(d->driver_data); }

// Received bytes go up as they come; the framer finds the frames in them.
void reader_loop(void* arg) {
  auto* s = static_cast<stream_state*>(arg);
  uint8_t buf[1024];
  while (!s->stop && !query_shutdown()) {
    // The bounded wait brings the loop back to its stop check on a silent line; a plain blocking
    // read could hold up the join in stream_close.
    int r = sock_wait_readable(s->fd, 200);
    if (r == 0) continue;
    // A failed wait is treated like a failed read, while a read of 0 bytes means end of stream and
    // counts as a lost line.
    ssize_t n = r > 0 ? read(s->fd, buf, sizeof buf) : -1;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      log_printf(logger, 1, "%s [%i] line lost\n", s->prefix, s->dev->number);
      // The descriptor stays open here. stream_connect sees this flag and has stream_close join
      // the ended thread and close it.
      s->lost = true;
      s->dev->device_error = 1;
      report_result(s->dev->owner, 'D', "line lost", 1, 0);
      return;
    }
    report_data(s->dev->owner, 'R', static_cast<int>(n), buf);
  }
}

int stream_close(cdev* d) {
  stream_state* s = st(d);
  if (s->fd < 0) return 0;
  s->stop = true;
  // The join comes before the close, so the reader cannot touch a descriptor number that is
  // already closed or reused.
  sthread_join(s->reader);
  s->reader = nullptr;
  close(s->fd);
  s->fd = -1;
  log_printf(logger, 1, "%s [%i] closed %s\n", s->prefix, d->number, s->name.c_str());
  return 1;
}

int stream_open(cdev* d) {
  stream_state* s = st(d);
  if (s->fd >= 0) return 1;
  s->fd = s->open_stream(s->name, d->value1);
  if (s->fd < 0) {
    log_printf(logger, 1, "%s [%i] cannot open %s\n", s->prefix, d->number, s->name.c_str());
    d->error = 1;
    return 0;
  }
  s->stop = false;
  s->lost = false;
  if (!sthread_create(&s->reader, reader_loop, s)) {
    close(s->fd);
    s->fd = -1;
    d->error = 1;
    return 0;
  }
  log_printf(logger, 1, "%s [%i] opened %s\n", s->prefix, d->number, s->name.c_str());
  return 1;
}

int stream_destroy(cdev* d) {
  stream_close(d);
  delete st(d);
  d->driver_data = nullptr;
  return 1;
}

// The line is up while the device is open: connecting opens it again when it was lost.
int stream_connect(cdev* d, const char*) {
  stream_state* s = st(d);
  if (s->fd >= 0 && !s->lost) return 1;
  stream_close(d);
  return stream_open(d);
}

int stream_disconnect(cdev*) { return 1; }

int stream_write(cdev* d, int length, const uint8_t* data) {
  stream_state* s = st(d);
  if (s->fd < 0 || length <= 0) return 0;
  const uint8_t* p = data;
  int left = length;
  // A write may take only part of the data: if 6 of 10 bytes go out, the next round sends the
  // remaining 4. On failure, 0 is returned even if earlier bytes have gone out.
  while (left > 0) {
    ssize_t n = write(s->fd, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    p += n;
    left -= static_cast<int>(n);
  }
  return 1;
}

}  // namespace

// Returns null for a null or empty name. The stream is not opened yet: fd stays -1 until
// stream_open, and stream_destroy frees the state.
cdev* stream_device_new(void* owner, const char* name, int value1, int value2, stream_open_fn open_stream,
                        const char* log_prefix) {
  if (!name || !*name) return nullptr;
  cdev* d = cdev_new(owner, stream_destroy, stream_open, stream_close, stream_connect, stream_disconnect, stream_write,
                     value1, value2);
  if (!d) return nullptr;
  auto* s = new stream_state;
  s->name = name;
  s->open_stream = open_stream;
  s->prefix = log_prefix;
  s->dev = d;
  d->driver_data = s;
  return d;
}
