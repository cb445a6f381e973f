/* An ALSA sequencer for machines without one (no /dev/snd/seq, as in containers and on CI),
   preloaded into Qtractor by qtractor_drag.sh: Qtractor will not start its engine without a
   MIDI sequencer, and the test needs none. Every call succeeds; no MIDI ever comes. Only the
   calls Qtractor makes on a sequencer handle are here: the framework's own accessors of the
   info structures stay ALSA's. */
#include <alsa/asoundlib.h>

#include <string.h>
#include <unistd.h>

/* Stands in for the ALSA sequencer calls Qtractor makes, so each returns at once without touching
   a device. Three pieces of state are shared: snd_seq_open creates the pipe the first time it
   runs, snd_seq_poll_descriptors hands out the pipe's read end, and snd_seq_create_simple_port
   numbers ports from a counter. Descriptors taken before any open carry fd -1. Lookups answer
   -ENOENT or fill zeroed structures, so the caller finds no other clients or ports. */
static int silentPipe[2] = { -1, -1 };
/* Every open returns this buffer's address as the opaque handle; no function reads or writes its
   contents. */
static char handle[64];
/* Port ids climb from 0 and are never reused: the first create returns 0 and the second returns 1,
   even if port 0 was deleted in between. */
static int nextPort = 0;

#define UNUSED(x) (void) (x)

int snd_seq_open (snd_seq_t** seq, const char* name, int streams, int mode)
{
    UNUSED (name); UNUSED (streams); UNUSED (mode);
    /* The pipe is made only on the first open, and later opens reuse it. If pipe fails, errno
       comes back negated in ALSA style and *seq is left untouched. */
    if (silentPipe[0] < 0 && pipe (silentPipe) != 0)
        return -errno;
    *seq = (snd_seq_t*) handle;
    return 0;
}

int snd_seq_close (snd_seq_t* s) { UNUSED (s); return 0; }
int snd_seq_client_id (snd_seq_t* s) { UNUSED (s); return 128; }
int snd_seq_set_client_name (snd_seq_t* s, const char* n) { UNUSED (s); UNUSED (n); return 0; }
int snd_seq_alloc_queue (snd_seq_t* s) { UNUSED (s); return 0; }
int snd_seq_free_queue (snd_seq_t* s, int q) { UNUSED (s); UNUSED (q); return 0; }
int snd_seq_control_queue (snd_seq_t* s, int q, int t, int v, snd_seq_event_t* e) { UNUSED (s); UNUSED (q); UNUSED (t); UNUSED (v); UNUSED (e); return 0; }
int snd_seq_create_simple_port (snd_seq_t* s, const char* n, unsigned int c, unsigned int t) { UNUSED (s); UNUSED (n); UNUSED (c); UNUSED (t); return nextPort++; }
int snd_seq_delete_simple_port (snd_seq_t* s, int p) { UNUSED (s); UNUSED (p); return 0; }
int snd_seq_drain_output (snd_seq_t* s) { UNUSED (s); return 0; }
int snd_seq_drop_input (snd_seq_t* s) { UNUSED (s); return 0; }
int snd_seq_drop_output (snd_seq_t* s) { UNUSED (s); return 0; }
/* With -EAGAIN and a NULL event, a reader finds no input waiting, just as a nonblocking read
   would. */
int snd_seq_event_input (snd_seq_t* s, snd_seq_event_t** e) { UNUSED (s); *e = NULL; return -EAGAIN; }
int snd_seq_event_input_pending (snd_seq_t* s, int f) { UNUSED (s); UNUSED (f); return 0; }
int snd_seq_event_output (snd_seq_t* s, snd_seq_event_t* e) { UNUSED (s); UNUSED (e); return 0; }
int snd_seq_event_output_direct (snd_seq_t* s, snd_seq_event_t* e) { UNUSED (s); UNUSED (e); return 0; }
int snd_seq_get_any_client_info (snd_seq_t* s, int c, snd_seq_client_info_t* i) { UNUSED (s); UNUSED (c); UNUSED (i); return -ENOENT; }
int snd_seq_get_any_port_info (snd_seq_t* s, int c, int p, snd_seq_port_info_t* i) { UNUSED (s); UNUSED (c); UNUSED (p); UNUSED (i); return -ENOENT; }
/* The port info is zeroed, so ALSA's own accessors read zeros from it. */
int snd_seq_get_port_info (snd_seq_t* s, int p, snd_seq_port_info_t* i) { UNUSED (s); UNUSED (p); memset (i, 0, snd_seq_port_info_sizeof()); return 0; }
int snd_seq_set_port_info (snd_seq_t* s, int p, snd_seq_port_info_t* i) { UNUSED (s); UNUSED (p); UNUSED (i); return 0; }
int snd_seq_get_queue_status (snd_seq_t* s, int q, snd_seq_queue_status_t* st) { UNUSED (s); UNUSED (q); memset (st, 0, snd_seq_queue_status_sizeof()); return 0; }
int snd_seq_get_queue_tempo (snd_seq_t* s, int q, snd_seq_queue_tempo_t* t) { UNUSED (s); UNUSED (q); memset (t, 0, snd_seq_queue_tempo_sizeof()); return 0; }
int snd_seq_set_queue_tempo (snd_seq_t* s, int q, snd_seq_queue_tempo_t* t) { UNUSED (s); UNUSED (q); UNUSED (t); return 0; }
int snd_seq_set_queue_timer (snd_seq_t* s, int q, snd_seq_queue_timer_t* t) { UNUSED (s); UNUSED (q); UNUSED (t); return 0; }
/* This count matches the one descriptor that snd_seq_poll_descriptors fills. */
int snd_seq_poll_descriptors_count (snd_seq_t* s, short e) { UNUSED (s); UNUSED (e); return 1; }

int snd_seq_poll_descriptors (snd_seq_t* s, struct pollfd* fds, unsigned int n, short events)
{
    UNUSED (s);
    /* When n is 0, fds is not touched. */
    if (n < 1)
        return 0;
    fds[0].fd = silentPipe[0];   /* never written: nothing to read, ever */
    fds[0].events = events;
    fds[0].revents = 0;
    return 1;
}

/* Returning -ENOENT on the first call ends the caller's enumeration loop before it sees any entry. */
int snd_seq_query_next_client (snd_seq_t* s, snd_seq_client_info_t* i) { UNUSED (s); UNUSED (i); return -ENOENT; }
int snd_seq_query_next_port (snd_seq_t* s, snd_seq_port_info_t* i) { UNUSED (s); UNUSED (i); return -ENOENT; }
int snd_seq_query_port_subscribers (snd_seq_t* s, snd_seq_query_subscribe_t* q) { UNUSED (s); UNUSED (q); return -ENOENT; }
int snd_seq_remove_events (snd_seq_t* s, snd_seq_remove_events_t* r) { UNUSED (s); UNUSED (r); return 0; }
/* The subscription is accepted but not recorded, so later subscriber queries still find nothing. */
int snd_seq_subscribe_port (snd_seq_t* s, snd_seq_port_subscribe_t* p) { UNUSED (s); UNUSED (p); return 0; }
int snd_seq_unsubscribe_port (snd_seq_t* s, snd_seq_port_subscribe_t* p) { UNUSED (s); UNUSED (p); return 0; }
