/* A small dispatch program on the Velto exchange, over the C library.
 *
 * It logs in, publishes an order and follows it until the partner who took it
 * names the car; then it takes an offer of that partner, names its own car,
 * gives the order back and exchanges a text with the partner.
 *
 *     dispatch HOST PORT LOGIN PARTNER_ID     (password in VELTO_PASSWORD)
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <velto_client.h>

enum { WAIT_MS = 60000, CALL_MS = 10000 }; /* each thing the partner does; each command */

static velto_client* c;
static velto_message* m; /* the message being read */

static int fail(const char* what, int rc)
{
    fprintf(stderr, "dispatch: %s: %s (%s)\n", what, velto_strerror(rc), velto_last_error());
    velto_message_free(m);
    velto_client_free(c);
    return 1;
}
#define TRY(what, call)            \
    do {                           \
        velto_message_free(m);     \
        m = NULL;                  \
        if ((rc = (call)) < 0)     \
            return fail(what, rc); \
    } while (0)

/* A key of the message, 0 or "" when it has none. */
static long num(const char* key)
{
    int64_t v = 0;
    velto_message_get_int(m, key, &v);
    return (long)v;
}
static const char* text(const char* key)
{
    const char* s = "";
    velto_message_get_string(m, key, &s);
    return s;
}

int main(int argc, char** argv)
{
    const char* password = getenv("VELTO_PASSWORD");
    if (argc != 5 || !password) {
        fprintf(stderr, "usage: dispatch HOST PORT LOGIN PARTNER_ID  (password in VELTO_PASSWORD)\n");
        return 2;
    }
    const int partner = atoi(argv[4]);
    int rc;
    if (!(c = velto_client_new()))
        return fail("start", VELTO_E_NOMEM);
    TRY("connect", velto_connect(c, argv[1], atoi(argv[2]), CALL_MS));
    TRY("login", velto_autentif(c, argv[3], password, CALL_MS, NULL));
    printf("logged in as client %d\n", rc);

    /* Publish, then follow the order through its updates. */
    velto_order order;
    velto_order_init(&order);
    order.CityIdFrom = order.CityIdTo = 1;
    order.StreetFrom = "ул. Ленина, 1";
    order.StreetTo = "ул. Мира, 5";
    order.ClientPhone = "+79001234567";
    order.Price = 250;
    order.UniKey = (int32_t)(time(NULL) % 1000000);
    TRY("publish", velto_publish_order(c, &order, CALL_MS, &m));
    const int mine = velto_message_num(m);
    printf("published order %d\n", mine);
    for (int named = 0; !named;) {
        TRY("order update", velto_next_push(c, WAIT_MS, VELTO_REASON_UPDATE, mine, &m));
        printf("order %d: state %ld, taken by %ld\n", mine, num("VeltoOrderState"), num("Acceptor"));
        if ((named = *text("CarGovNumber") != '\0'))
            printf("order %d: car %s %s, %ld min away\n", mine, text("CarDescription"), text("CarGovNumber"),
                   num("ToCarMin"));
    }

    /* Take the partner's offer, name the car, give it back. */
    do
        TRY("offer", velto_next_push(c, WAIT_MS, VELTO_REASON_OFFER, VELTO_ANY, &m));
    while (num("Publisher") != partner);
    const int offer = (int)num("OrderId");
    char street[256];
    snprintf(street, sizeof street, "%s", text("StreetFrom"));
    velto_message_free(m);
    if ((rc = velto_accept_order(c, offer, CALL_MS, &m)) != VELTO_OK) {
        printf("order %d not taken: %s\n", offer, m ? velto_message_error_text(m) : velto_strerror(rc));
        return fail("accept", rc);
    }
    printf("took order %d from %s\n", offer, street);
    TRY("car", velto_add_car_description(c, offer, "Лада Веста", "А123ВС", 7, 5, CALL_MS, NULL));
    printf("named the car for order %d\n", offer);
    TRY("give back", velto_force_return_order(c, offer, CALL_MS, NULL));
    printf("gave order %d back\n", offer);

    /* A text each way. */
    TRY("text", velto_send_text_message(c, partner, "машина подана", CALL_MS, NULL));
    TRY("text from the exchange", velto_next_push(c, WAIT_MS, VELTO_REASON_TEXT, VELTO_ANY, &m));
    printf("text from the exchange: %s\n", velto_message_error_text(m));
    velto_message_free(m);
    velto_client_free(c);
    return 0;
}
