// The service's own paths: the version probe and the administrator's feature switches.
#include "identity.h"
#include "service.h"

namespace veltra::svc {

void add_core_routes(Service& s) {
  s.add_route({http::verb::get, "/ping", [](const Request&, Context&, Service&) -> asio::awaitable<Reply> {
                 co_return ok_reply({{"version", std::string(kVersion)}});
               }});
  s.add_route({http::verb::get, "/api/features", [](const Request&, Context&, Service& svc) -> asio::awaitable<Reply> {
                 nlohmann::json flags = nlohmann::json::object();
                 for (const auto& [name, on] : svc.settings().features) flags[name] = on;
                 co_return ok_reply({{"flags", flags}});
               }});
}

}  // namespace veltra::svc
