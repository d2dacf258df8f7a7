/* The floors of the round-trip benchmark, each a peer thread that sleeps 3 ms,
 * then wakes a main thread and spins until it has answered:
 *
 *   roundtrip_bench_floor glfw N      the main thread waits in glfwWaitEventsTimeout
 *                                     (25 ms) with one hidden window; the peer
 *                                     wakes it with glfwPostEmptyEvent
 *   roundtrip_bench_floor wakeup N    the same window, but the main thread waits as
 *                                     the shell does: on the X connection and an
 *                                     eventfd that the peer writes, asking GLFW for
 *                                     events only when the connection has some
 *   roundtrip_bench_floor condvar N   two condition-variable hand-offs: the peer
 *                                     wakes the main thread, which wakes the peer
 *                                     blocked on a second one
 *
 * Prints the N round trips in microseconds, one a line.
 */
#define _GNU_SOURCE  // ppoll
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_ROUNDS 100000

static int rounds;
static double samples[MAX_ROUNDS];
static atomic_int posted;
static atomic_int answered;
static atomic_int done;

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t toMain = PTHREAD_COND_INITIALIZER;
static pthread_cond_t toPeer = PTHREAD_COND_INITIALIZER;
static int mainSignalled;
static int peerSignalled;

static double nowMicros(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1e6 + (double)now.tv_nsec / 1e3;
}

static void sleep3ms(void) {
  struct timespec pause = {0, 3000000};
  nanosleep(&pause, NULL);
}

// How the GLFW peers wake the main thread.
static void (*wakeMain)(void);

static void* wakingPeer(void* unused) {
  (void)unused;
  for (int i = 0; i < rounds; ++i) {
    sleep3ms();
    double start = nowMicros();
    atomic_store(&posted, 1);
    wakeMain();
    while (!atomic_load(&answered)) {
    }
    samples[i] = nowMicros() - start;
    atomic_store(&answered, 0);
  }
  atomic_store(&done, 1);
  wakeMain();
  return NULL;
}

static int glfwFloor(void) {
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  GLFWwindow* window = glfwCreateWindow(64, 64, "floor", NULL, NULL);
  if (window == NULL) return 1;
  wakeMain = glfwPostEmptyEvent;
  pthread_t peer;
  pthread_create(&peer, NULL, wakingPeer, NULL);
  while (!atomic_load(&done)) {
    glfwWaitEventsTimeout(0.025);
    if (atomic_exchange(&posted, 0)) atomic_store(&answered, 1);
  }
  pthread_join(peer, NULL);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

static int wakeupFd = -1;

static void writeWakeup(void) {
  const uint64_t one = 1;
  if (write(wakeupFd, &one, sizeof one) != sizeof one) abort();
}

static int wakeupFloor(void) {
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  GLFWwindow* window = glfwCreateWindow(64, 64, "floor", NULL, NULL);
  wakeupFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (window == NULL || wakeupFd < 0) return 1;
  Display* display = glfwGetX11Display();
  wakeMain = writeWakeup;
  pthread_t peer;
  pthread_create(&peer, NULL, wakingPeer, NULL);
  while (!atomic_load(&done)) {
    int xEvents = XPending(display) > 0;
    if (!xEvents) {
      struct pollfd watched[] = {{ConnectionNumber(display), POLLIN, 0}, {wakeupFd, POLLIN, 0}};
      const struct timespec timeout = {0, 25000000};
      if (ppoll(watched, 2, &timeout, NULL) > 0) {
        uint64_t count;
        if (watched[1].revents != 0 && read(wakeupFd, &count, sizeof count) != sizeof count) abort();
        xEvents = watched[0].revents != 0;
      }
    }
    if (xEvents) glfwPollEvents();
    if (atomic_exchange(&posted, 0)) atomic_store(&answered, 1);
  }
  pthread_join(peer, NULL);
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

static void* condvarPeer(void* unused) {
  (void)unused;
  for (int i = 0; i < rounds; ++i) {
    sleep3ms();
    double start = nowMicros();
    pthread_mutex_lock(&mutex);
    mainSignalled = 1;
    pthread_cond_signal(&toMain);
    while (!peerSignalled) pthread_cond_wait(&toPeer, &mutex);
    peerSignalled = 0;
    pthread_mutex_unlock(&mutex);
    samples[i] = nowMicros() - start;
  }
  pthread_mutex_lock(&mutex);
  atomic_store(&done, 1);
  pthread_cond_signal(&toMain);
  pthread_mutex_unlock(&mutex);
  return NULL;
}

static int condvarFloor(void) {
  pthread_t peer;
  pthread_create(&peer, NULL, condvarPeer, NULL);
  pthread_mutex_lock(&mutex);
  for (;;) {
    while (!mainSignalled && !atomic_load(&done)) pthread_cond_wait(&toMain, &mutex);
    if (!mainSignalled) break;
    mainSignalled = 0;
    peerSignalled = 1;
    pthread_cond_signal(&toPeer);
  }
  pthread_mutex_unlock(&mutex);
  pthread_join(peer, NULL);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3 || (rounds = atoi(argv[2])) <= 0 || rounds > MAX_ROUNDS) {
    fprintf(stderr, "usage: roundtrip_bench_floor glfw|wakeup|condvar ROUNDS\n");
    return 2;
  }
  int status = strcmp(argv[1], "glfw") == 0      ? glfwFloor()
               : strcmp(argv[1], "wakeup") == 0  ? wakeupFloor()
               : strcmp(argv[1], "condvar") == 0 ? condvarFloor()
                                                 : 2;
  if (status == 0) {
    for (int i = 0; i < rounds; ++i) printf("%.3f\n", samples[i]);
  }
  return status;
}
