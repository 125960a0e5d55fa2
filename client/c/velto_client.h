/* velto_client.h: the C interface of the Velto exchange client
 * (libvelto-client.so.1; pkg-config name velto-client).
 *
 * One handle is one connection to the exchange. Each command is one call that
 * sends the request and waits for its reply; pushes (offers, withdrawals,
 * updates, removals, texts) and any other message are queued in arrival order
 * and taken with velto_next_message or velto_next_push.
 *
 * Results: every call that can fail returns an int, VELTO_OK (0) or a
 * negative velto_result; velto_strerror names it and velto_last_error says
 * what happened, for the calling thread. No call waits longer than the
 * timeout it is given (milliseconds, 0 or more).
 *
 * Threads: a handle may be shared by threads. Calls on one handle take turns
 * on an internal lock, and a call that waits releases it every few
 * milliseconds, so one thread may wait for pushes while others send commands:
 * each reply goes to the thread that sent its command, never to
 * velto_next_message. Different handles are independent. velto_client_free
 * must be the last call on a handle, when no other thread uses it. A
 * velto_message belongs to the caller that received it; it may be passed to
 * another thread, but is read by one at a time. Free it with velto_message_free.
 *
 * Texts are UTF-8; a text that is not is refused with VELTO_E_INVALID before
 * anything is sent. Pointers returned by the getters stay valid as long as
 * their message.
 */
#ifndef VELTO_CLIENT_H
#define VELTO_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VELTO_API __attribute__((visibility("default")))
#else
#define VELTO_API
#endif

typedef enum velto_result {
    VELTO_OK = 0,
    VELTO_E_INVALID = -1,  /* a NULL or invalid argument; nothing was sent */
    VELTO_E_NOMEM = -2,    /* out of memory */
    VELTO_E_CONNECT = -3,  /* no connection: name, TCP, or no greeting from the server */
    VELTO_E_TLS = -4,      /* TLS: handshake, certificate or CA file */
    VELTO_E_TIMEOUT = -5,  /* nothing awaited arrived in time; the connection stays usable */
    VELTO_E_CLOSED = -6,   /* the connection is closed (or was never opened) */
    VELTO_E_REFUSED = -7,  /* the server answered with an OperationStatus other than 0 */
    VELTO_E_NO_KEY = -8,   /* the message has no such key */
    VELTO_E_TYPE = -9,     /* the key holds another type */
    VELTO_E_INTERNAL = -10 /* a fault inside the library */
} velto_result;

/* Kinds of message (key "reason"). The typed text of command 15 has no
 * reason: velto_message_reason gives VELTO_REASON_NONE for it. */
typedef enum velto_reason {
    VELTO_REASON_NONE = 0,
    VELTO_REASON_LOGIN = 1,
    VELTO_REASON_DIRECTORIES = 2,
    VELTO_REASON_OFFER = 3,
    VELTO_REASON_WITHDRAWAL = 4,
    VELTO_REASON_UPDATE = 5,
    VELTO_REASON_REMOVAL = 6,
    VELTO_REASON_RESULT = 7,
    VELTO_REASON_STATEMENT = 8,
    VELTO_REASON_TARIFF = 9,
    VELTO_REASON_FULL_INFO = 10,
    VELTO_REASON_SHORT_INFO = 11,
    VELTO_REASON_TEXT = 12
} velto_reason;

/* Any kind or any order, for velto_next_push. */
#define VELTO_ANY (-1)

typedef struct velto_client velto_client;
typedef struct velto_message velto_message;

/* The library's version ("1.1.0.3"). */
VELTO_API const char* velto_version(void);
/* A short English text for a velto_result; never NULL. */
VELTO_API const char* velto_strerror(int result);
/* What the last failed call of this thread met (e.g. the TLS error); never NULL. */
VELTO_API const char* velto_last_error(void);

/* A handle without a connection; NULL when out of memory. */
VELTO_API velto_client* velto_client_new(void);
/* Closes the connection and frees the handle; NULL is allowed. */
VELTO_API void velto_client_free(velto_client* client);

/* Connects and waits for the server's greeting. A handle connected before is
 * closed first; queued messages are dropped. host is an IPv4 address or a
 * name; looking a name up waits as long as the system's resolver does, so
 * give an address where that matters. A line from the server longer than
 * 16 MiB closes the connection. */
VELTO_API int velto_connect(velto_client* client, const char* host, int port, int timeout_ms);
/* The same inside TLS. verify 1: the server's certificate must chain to
 * ca_file (PEM), or to the system's store when ca_file is NULL, and name host.
 * verify 0 accepts any certificate: for tests only. */
VELTO_API int velto_connect_tls(velto_client* client, const char* host, int port, const char* ca_file, int verify,
                                int timeout_ms);
/* Closes the connection; the handle may connect again. */
VELTO_API void velto_close(velto_client* client);
/* 1 while connected, else 0. */
VELTO_API int velto_is_open(velto_client* client);

/* The keys of a publication (command 1). Fill it with velto_order_init,
 * then set what the order needs; NULL texts are sent as empty ones. The
 * coordinates and TimeToLiveSec are always sent; 0 means none.
 * struct_size lets later versions add keys at the end: the library reads
 * only the keys that fit in struct_size and gives the later ones their
 * defaults. */
typedef struct velto_order {
    size_t struct_size;
    int32_t CityIdFrom;     /* negative: the publisher's first city (default -1) */
    const char* StreetFrom; /* required */
    const char* AdditionalFrom;
    int32_t CityIdTo; /* negative: the publisher's first city (default -1) */
    const char* StreetTo;
    const char* AdditionalTo;
    int32_t CarrierType; /* vehicle type id (default 1) */
    double Price;
    int32_t UniKey;           /* the publisher's own key, unique per publisher unless 0 */
    const char* ClientPhone;  /* required; only the publisher and the taker see it */
    int32_t StatusId;         /* negative: status 1 (default -1) */
    uint32_t PreliminaryTime; /* advance order: seconds since 1970 UTC; 0 immediate */
    int32_t Time0Km1Fixed2;   /* tariffing: 0 by time, 1 by distance, 2 fixed */
    const char* Comment;
    double LatitudeFrom, LongitudeFrom, LatitudeTo, LongitudeTo;
    int32_t TimeToLiveSec; /* seconds the offer lives; 0 the exchange's limit */
} velto_order;

/* Sets struct_size and every default. */
VELTO_API void velto_order_init(velto_order* order);

/* Commands. Each sends one request and waits for its reply. The result is
 * VELTO_OK when the reply says "Ok", VELTO_E_REFUSED when it carries another
 * OperationStatus (the reply tells why), or the failure that kept a reply
 * from coming. When reply is not NULL, *reply receives the reply whenever
 * one came (free it) and NULL otherwise. */

/* Command 0: logs in. Returns the client id (positive) or a failure; on
 * VELTO_E_REFUSED the server closes the connection. */
VELTO_API int velto_autentif(velto_client* client, const char* login, const char* password, int timeout_ms,
                             velto_message** reply);
/* Command 1: the reply's Num is the order's id. */
VELTO_API int velto_publish_order(velto_client* client, const velto_order* order, int timeout_ms,
                                  velto_message** reply);
/* Command 2: the directories (CarrierTypeDirectory, OrderStatusDirectory,
 * CityDirectory, ClientDbDirectory; read them with velto_message_get_json). */
VELTO_API int velto_get_directories(velto_client* client, int timeout_ms, velto_message** reply);
/* Command 3: takes an offered order. OperationStatus 1: the publisher's
 * waiting time for this client is not over yet. */
VELTO_API int velto_accept_order(velto_client* client, int32_t order_id, int timeout_ms, velto_message** reply);
/* Command 4: a negative price or status leaves it unchanged. */
VELTO_API int velto_change_price_status(velto_client* client, int32_t order_id, double price, int32_t status_id,
                                        int timeout_ms, velto_message** reply);
/* Command 5: a harmless command (Num 1234), also to keep a quiet connection open. */
VELTO_API int velto_get_statement(velto_client* client, int timeout_ms, velto_message** reply);
/* Command 6: the publisher takes its free order back. */
VELTO_API int velto_return_order(velto_client* client, int32_t order_id, int timeout_ms, velto_message** reply);
/* Command 7: the taker gives an order back to the exchange. */
VELTO_API int velto_force_return_order(velto_client* client, int32_t order_id, int timeout_ms, velto_message** reply);
/* Command 8: the car of a taken order; to_car_min negative is not sent. */
VELTO_API int velto_add_car_description(velto_client* client, int32_t order_id, const char* full_description,
                                        const char* gov_number, int32_t call_number, int32_t to_car_min, int timeout_ms,
                                        velto_message** reply);
/* Command 9: the tariff that applies to a publisher, a taker and a city. */
VELTO_API int velto_get_tariff_by_pubisher_and_acceptor(velto_client* client, int32_t publisher, int32_t acceptor,
                                                        int32_t city_id, int timeout_ms, velto_message** reply);
/* Command 10: which orders this connection follows (-1 none, 0 all, 1 those
 * written in the last begin_time seconds, other: written between begin_time
 * and end_time); the client's own orders that pass follow as updates
 * (VELTO_REASON_UPDATE) through velto_next_push. */
VELTO_API int velto_set_order_notify_mode(velto_client* client, int32_t mode, uint32_t begin_time, uint32_t end_time,
                                          int timeout_ms, velto_message** reply);
/* Commands 11 and 12: one order, in full or its price, car and commissions. */
VELTO_API int velto_get_order_full_info(velto_client* client, int32_t order_id, int timeout_ms, velto_message** reply);
VELTO_API int velto_get_order_short_info(velto_client* client, int32_t order_id, int timeout_ms, velto_message** reply);
/* Command 13: a text to every connection of a client (VELTO_REASON_TEXT, text in ErrorString). */
VELTO_API int velto_send_text_message(velto_client* client, int32_t client_id, const char* text, int timeout_ms,
                                      velto_message** reply);
/* Command 14: the publisher's customer refused; the reply's CommandCode is 6. */
VELTO_API int velto_refuse_order(velto_client* client, int32_t order_id, int timeout_ms, velto_message** reply);
/* Command 15: a typed text to one connection of a client. The command has
 * no reply: VELTO_OK once it is sent (a send waits at most 5 s for room). */
VELTO_API int velto_send_text_typed_message(velto_client* client, int32_t client_id, int32_t order_id, int32_t msg_type,
                                            const char* text);
/* Any command as a JSON object; a CommandId is added unless it has one. Waits
 * for the first message with that CommandId and a reason. */
VELTO_API int velto_call_json(velto_client* client, const char* json, int timeout_ms, velto_message** reply);

/* Messages. velto_next_message takes the oldest message not awaited by a
 * command; velto_next_push the oldest push of that kind (VELTO_ANY, or a
 * velto_reason; VELTO_REASON_NONE for the typed text) about that order
 * (VELTO_ANY, or an OrderId), leaving the others queued. A reply that came
 * after its command had timed out is handed out by velto_next_message.
 * Pushes wait in the handle until taken: take them all now and then. */
VELTO_API int velto_next_message(velto_client* client, int timeout_ms, velto_message** message);
VELTO_API int velto_next_push(velto_client* client, int timeout_ms, int reason, int32_t order_id,
                              velto_message** message);
VELTO_API void velto_message_free(velto_message* message);

/* The envelope: reason (VELTO_REASON_NONE when absent), CommandCode,
 * CommandId, OperationStatus and Num (0 when absent), ErrorString ("" when
 * absent). NULL gives the same. */
VELTO_API int velto_message_reason(const velto_message* message);
VELTO_API int velto_message_command_code(const velto_message* message);
VELTO_API uint32_t velto_message_command_id(const velto_message* message);
VELTO_API int velto_message_status(const velto_message* message);
VELTO_API int velto_message_num(const velto_message* message);
VELTO_API const char* velto_message_error_text(const velto_message* message);

/* Any key of the message: VELTO_OK, VELTO_E_NO_KEY, VELTO_E_TYPE, or
 * VELTO_E_INVALID; *out is unchanged on failure. Integers fit int64_t;
 * get_double takes any number; get_json gives the member (an object, say) as
 * compact JSON text. */
VELTO_API int velto_message_get_int(const velto_message* message, const char* key, int64_t* out);
VELTO_API int velto_message_get_double(const velto_message* message, const char* key, double* out);
VELTO_API int velto_message_get_string(const velto_message* message, const char* key, const char** out);
VELTO_API int velto_message_get_json(const velto_message* message, const char* key, const char** out);
/* The whole message as compact JSON text (members in ascending key order). */
VELTO_API const char* velto_message_json(const velto_message* message);

#ifdef __cplusplus
}
#endif

#endif /* VELTO_CLIENT_H */
