-- The portal's own database role: it reads these tables and nothing else.
-- psql -v portal_role=velto_portal -v portal_password='...' -d <database> -f velto-portal-role.sql
CREATE ROLE :"portal_role" LOGIN PASSWORD :'portal_password';
GRANT SELECT ON "velto_orders", "velto_orders_log", "velto_orders_status", "velto_city", "velto_clients_city",
    "velto_disp_relation", "velto_rates_disp", "velto_rates_service", "velto_rates_service_city" TO :"portal_role";
-- Of the clients only what a login and the pages need.
GRANT SELECT ("id", "ShortName", "FullName", "Login", "Password") ON "velto_clients" TO :"portal_role";
