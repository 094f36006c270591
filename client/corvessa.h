/* The stable C ABI of libcorvessa: open a sensor's shared scene block, read
 * snapshots of it, wait for new frames, and publish points when taking the
 * scene analysis over from the server. Plain C; usable from C, C++ and FFIs. */
#ifndef CORVESSA_CORVESSA_H
#define CORVESSA_CORVESSA_H

#include <stdint.h>

/* The version of this header; CorvessaVersion gives the library's. Minor
 * versions add to the ABI, a major version changes it. */
#define CORVESSA_VERSION_MAJOR 0
#define CORVESSA_VERSION_MINOR 2
#define CORVESSA_VERSION_PATCH 0
#define CORVESSA_VERSION \
  ((CORVESSA_VERSION_MAJOR << 16) | (CORVESSA_VERSION_MINOR << 8) | CORVESSA_VERSION_PATCH)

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
  kCorvessaWaitTimeout = 0x25003,   /* frames were published, none newer than asked */
  kCorvessaNotNewer = 0x25004       /* a publication not newer than the block's frame */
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
 * for null points with a non-zero count; kCorvessaNotNewer (since 0.2) for a
 * timestamp that is not above the block's, so readers never see time go
 * back; a lock status leaves the block as it was. Also describes the frame
 * in the side object (a client writer, no users). */
CORVESSA_API CorvessaStatus CorvessaPublish(CorvessaBlock* block, uint64_t timestamp,
                                            const CorvessaPoint* points, uint32_t count);

/* ---- The side object: who is who and who writes (since 0.2) ----
 * Beside the block lies "<connection>-Side", written by whoever writes the
 * block, in the same critical section. Scene reads take no mutex: they copy
 * the block and the side object under the side's sequence number and retry
 * while a write is under way. */

enum {
  kCorvessaWriterNone = 0, /* writerRole: nobody has written through the side object */
  kCorvessaWriterServer = 1,
  kCorvessaWriterClient = 2,
  kCorvessaModeUnknown = 0, /* serverMode */
  kCorvessaModeServing = 1, /* the server runs its analysis and writes */
  kCorvessaModeStandby = 2, /* a client writes; the server watches */
  kCorvessaConnectionCapacity = 264
};

/* The user of one point. */
typedef struct CorvessaUser {
  uint32_t label;      /* the user's identity, 1..9, kept while the user stays in view;
                          0 when the writer gave none */
  uint32_t pixelCount; /* entries of the label map with this label */
  uint16_t left, top, right, bottom; /* bounding box in the label map, inclusive */
  float centroidX, centroidY;        /* the average position, sub-pixel */
} CorvessaUser;

/* One consistent copy of the block and its side object. */
typedef struct CorvessaScene {
  CorvessaSnapshot frame; /* the block, as CorvessaReadSnapshot gives it */
  /* users[i] is the user of frame.points[i]; all zero when sideAgrees is 0 */
  CorvessaUser users[kCorvessaPointsCapacity];
  uint32_t sideAgrees;   /* 1: the side object describes the block's frame; 0: the last writer
                            wrote only the block (a client older than 0.2), which is trusted */
  uint32_t writerRole;   /* kCorvessaWriter*, of the last write through the side object */
  uint32_t writerPid;
  uint32_t serverMode;   /* kCorvessaMode*, as the last writer knew it */
  uint64_t frameCounter; /* frames written through the side object; 0: never */
  uint64_t heartbeatUs;  /* CLOCK_MONOTONIC microseconds of that write */
  uint32_t noClientsExitUs;     /* the server's limits; 0 when not known */
  uint32_t noClientsTakeOverUs;
  float frameRate;       /* frames per second of the writer, smoothed */
  uint32_t sequence;     /* the side's sequence number the copy was made under */
  char connection[kCorvessaConnectionCapacity]; /* as the writer named it */
  uint32_t mapWidth;  /* size of the label map the points lie on; 0 when not known */
  uint32_t mapHeight;
} CorvessaScene;

/* One frame to publish with its users. */
typedef struct CorvessaPublication {
  uint64_t timestamp;          /* above the block's, as for CorvessaPublish */
  const CorvessaPoint* points; /* count points */
  const CorvessaUser* users;   /* users[i] describes points[i]; null: none known (labels 0) */
  uint32_t count;              /* 0..10 */
  uint32_t mapWidth;           /* size of the label map; 0 when not known */
  uint32_t mapHeight;
} CorvessaPublication;

/* Copies the block and the side object into *scene without the mutex.
 * When the side object does not describe the block's frame (sideAgrees 0),
 * the block is read again under the mutex and trusted. Statuses as for
 * CorvessaReadSnapshot; the mutex is only taken in that case. */
CORVESSA_API CorvessaStatus CorvessaReadScene(CorvessaBlock* block, CorvessaScene* scene);

/* CorvessaWaitNewer for scenes: sleeps on a futex in the side object, so
 * waiters never queue on the block's mutex. Around the frame that the
 * writer's frame rate predicts it spins on the side object instead, for at
 * most an eighth of the frame period, so that many waiters see a frame on
 * time without the kernel waking each in turn. While only the block is written
 * (a client older than 0.2), the wait falls back to the mutex's releases;
 * the switch is seen within 100 ms. Statuses as for CorvessaWaitNewer. */
CORVESSA_API CorvessaStatus CorvessaWaitScene(CorvessaBlock* block, uint64_t after,
                                              uint32_t timeoutMs, CorvessaScene* scene);

/* CorvessaPublish with the users of the points and the map's size, which
 * the side object records. Statuses as for CorvessaPublish (a timestamp not
 * above the block's: kCorvessaNotNewer); kCorvessaNullArgument for a null
 * publication. */
CORVESSA_API CorvessaStatus CorvessaPublishScene(CorvessaBlock* block,
                                                 const CorvessaPublication* publication);

/* The library's version, encoded as CORVESSA_VERSION. */
CORVESSA_API uint32_t CorvessaVersion(void);

/* Text of any status this library returns; never null, lives until exit. */
CORVESSA_API const char* CorvessaStatusText(CorvessaStatus status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* CORVESSA_CORVESSA_H */
