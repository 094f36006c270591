/* The stable C ABI of libcorvessa: open a sensor's shared scene block, read
 * snapshots of it, wait for new frames, and publish points when taking the
 * scene analysis over from the server. Plain C; usable from C, C++ and FFIs. */
#ifndef CORVESSA_CORVESSA_H
#define CORVESSA_CORVESSA_H

#include <stdint.h>

#if defined(__GNUC__)
#define CORVESSA_API __attribute__((visibility("default")))
#else
#define CORVESSA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses: 0 is success. Platform failures pass through unchanged as the
 * framework's statuses (their text comes from CorvessaStatusText); the client
 * library adds the 0x25000 group. The values a client usually tests: */
typedef uint32_t CorvessaStatus;
enum {
  kCorvessaOk = 0,
  kCorvessaNullArgument = 0x10002,  /* a required pointer is null */
  kCorvessaBadArgument = 0x10003,   /* e.g. more points than the block holds */
  kCorvessaLockTimeout = 0x21002,   /* the block's mutex was not had within 100 ms */
  kCorvessaDamagedBlock = 0x25001,  /* the block's pointCount exceeds its capacity */
  kCorvessaNoPublication = 0x25002, /* nobody published a frame during the whole wait */
  kCorvessaWaitTimeout = 0x25003    /* frames were published, none newer than asked */
};

enum {
  kCorvessaPointsCapacity = 10, /* entries of the block's points */
  kCorvessaClientUpdated = 1,   /* bit 0 of flags: a client wrote the block */
  kCorvessaLockTimeoutMs = 100  /* every access waits at most this long for the mutex */
};

typedef struct CorvessaPoint {
  int32_t x; /* column in the scene label map */
  int32_t y; /* row in the scene label map */
  int32_t z; /* 0 from the server */
} CorvessaPoint;

/* One consistent copy of the block, taken under its mutex. */
typedef struct CorvessaSnapshot {
  uint64_t timestamp;  /* frame time of the points, microseconds of the sensor's clock */
  uint32_t pointCount; /* valid entries of points, 0..10; 0 when the block is damaged */
  uint32_t flags;      /* the block's flags as found; kCorvessaClientUpdated and others */
  CorvessaPoint points[kCorvessaPointsCapacity];
  uint32_t blockPointCount; /* pointCount as found in the block, damaged or not */
} CorvessaSnapshot;

/* An open block: the named mutex and the mapped shared memory of one sensor. */
typedef struct CorvessaBlock CorvessaBlock;

/* Opens the block of the sensor with this connection string: the shared memory
 * "<connection>-SM" and the mutex "<connection>-Mutex", the server's names.
 * Creates both when no server has yet (a server started later joins them).
 * On success *block is a new handle for CorvessaCloseBlock; on failure it is
 * null and the status is the failing platform call's (e.g. a connection string
 * too long for the names, an object owned by another user). */
CORVESSA_API CorvessaStatus CorvessaOpenBlock(const char* connection, CorvessaBlock** block);

/* Closes the handle and frees it; null is allowed. The block lives on while
 * any other process has it open. */
CORVESSA_API void CorvessaCloseBlock(CorvessaBlock* block);

/* Copies the block into *snapshot under the mutex; the read wakes no waiting
 * client. kCorvessaDamagedBlock when its pointCount exceeds 10: timestamp,
 * flags and blockPointCount are filled, pointCount is 0 and no point is
 * copied. A lock status (kCorvessaLockTimeout and others) leaves *snapshot
 * untouched and the block unread. */
CORVESSA_API CorvessaStatus CorvessaReadSnapshot(CorvessaBlock* block, CorvessaSnapshot* snapshot);

/* Returns the first snapshot whose timestamp is greater than `after`, waiting
 * at most timeoutMs for it without polling: the wait sleeps until the mutex is
 * released by a writer and then reads again. A snapshot that is already newer
 * returns at once. Statuses:
 *   kCorvessaOk            *snapshot holds the newer frame;
 *   kCorvessaDamagedBlock  a newer frame arrived but the block is damaged
 *                          (filled as by CorvessaReadSnapshot);
 *   kCorvessaNoPublication the block's timestamp never changed during the
 *                          wait: no server or client published anything (use a
 *                          time-out above the sensor's frame period to tell a
 *                          missing server from a frame not yet due);
 *   kCorvessaWaitTimeout   the timestamp changed but never beyond `after`;
 *   a lock status          as for CorvessaReadSnapshot.
 * After a time-out *snapshot holds the last snapshot read. Snapshot reads
 * wake no waiting client, so any number of clients can wait on one block. */
CORVESSA_API CorvessaStatus CorvessaWaitNewer(CorvessaBlock* block, uint64_t after,
                                              uint32_t timeoutMs, CorvessaSnapshot* snapshot);

/* Writes one frame as a client that has taken the scene analysis over: the
 * timestamp (the sensor clock's microseconds of the frame the points belong
 * to), `count` points (0..10) and pointCount, and sets kCorvessaClientUpdated,
 * all under the mutex; the other flag bits stay. The server stays in standby
 * while the block's timestamp lags its own frame time by no more than its
 * take-over limit (100 ms by default), so publish every frame; to hand back,
 * stop publishing. kCorvessaBadArgument for count above 10, kCorvessaNullArgument
 * for null points with a non-zero count; a lock status leaves the block as it was. */
CORVESSA_API CorvessaStatus CorvessaPublish(CorvessaBlock* block, uint64_t timestamp,
                                            const CorvessaPoint* points, uint32_t count);

/* Text of any status this library returns; never null, lives until exit. */
CORVESSA_API const char* CorvessaStatusText(CorvessaStatus status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* CORVESSA_CORVESSA_H */
