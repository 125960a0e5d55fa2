/* The status window module (libvelto-server-window.so): the status window, the
 * settings dialog and the crash dialog, kept out of the server so that a
 * headless server needs no Qt. The server opens it with dlopen when a display
 * is named and calls velto_server_window_interface; nothing crosses this
 * interface but plain values and function pointers, and no exception leaves
 * the module. The module is built from the same tree as the server (its
 * package depends on the same version), so the settings record is passed by
 * pointer. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELTO_WINDOW_INTERFACE_VERSION 1u
#define VELTO_WINDOW_ENTRY "velto_server_window_interface"
#define VELTO_WINDOW_MODULE_FILE "libvelto-server-window.so"

struct ServerSettings;

/* What the server lends the window: its state and its actions. Every function
 * is callable from any thread unless noted; none throws. */
typedef struct VeltoWindowHost {
    int (*database_connected)(void);
    int (*connection_count)(void);
    long long start_time; /* seconds since 1970 */
    /* Why the exchange does not serve, "" when it does; cut to size bytes with its zero. */
    void (*exchange_problem)(char* text, size_t size);
    /* After OK in the close question; ends the window's loop. */
    void (*confirmed_close)(void);
    /* Makes a start-up that waits for the database give up. */
    void (*stop)(void);
    /* Stores the settings the dialog saved (on the window's thread). */
    void (*save_settings)(const struct ServerSettings* settings);
    /* Stops and starts the server with them (on the job thread). */
    void (*restart)(const struct ServerSettings* settings);
    const struct ServerSettings* settings; /* what the dialog opens with */
} VeltoWindowHost;

typedef struct VeltoWindow VeltoWindow;

typedef struct VeltoWindowInterface {
    unsigned version;
    /* 1 when the display opens for Qt (a window can be shown), else 0. */
    int (*window_possible)(void);
    /* The application and the window, shown; NULL when they cannot be made.
     * host must outlive the window. */
    VeltoWindow* (*open)(const VeltoWindowHost* host);
    /* Runs job(arg) on the window's job thread; 0 when queued. */
    int (*start_job)(VeltoWindow* window, void (*job)(void* arg), void* arg);
    /* Asked from inside a job: another job waits behind it. */
    int (*job_superseded)(VeltoWindow* window);
    void (*request_repaint)(VeltoWindow* window);
    /* The loop until a confirmed close; its exit code. */
    int (*run)(VeltoWindow* window);
    void (*quit)(VeltoWindow* window);
    /* Ends the jobs, the window and the application. */
    void (*close)(VeltoWindow* window);
    /* The crash dialog process: argv as the server got it, the data on
     * standard input; returns the dialog's exit code. */
    int (*crash_dialog)(int argc, char** argv);
} VeltoWindowInterface;

/* The one exported symbol: the interface of that version, or NULL when the
 * module does not speak it. */
typedef const VeltoWindowInterface* (*VeltoWindowEntry)(unsigned version);

#ifdef __cplusplus
}
#endif
