#pragma once

// How models hold the backend client (their field networkingManager): typed
// GET and POST over one type-erased call, so a model's tests can stand in
// their own client.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "api/ApiError.h"
#include "api/ApiResponse.h"
#include "api/Endpoint.h"
#include "api/ReplyDecoding.h"
#include "foundation/Error.h"
#include "net/HttpHeaders.h"

namespace korvex {

// One request as the caller asked for it. decode reads the body bytes by the
// route's host family and keeps the value; complete hands it, or the error,
// to the caller.
struct ApiCall {
    Endpoint route{};
    std::string method = "GET";
    std::optional<nlohmann::json> parameters{};
    std::optional<net::HttpHeaders> headers{};
    std::function<std::optional<foundation::Error>(std::string_view body)> decode;
    std::function<void(std::optional<foundation::Error>)> complete;
};

template <class T>
using ApiCompletion = std::function<void(foundation::Expected<T>)>;

class NetworkingProtocol {
public:
    virtual ~NetworkingProtocol() = default;

    virtual void perform(ApiCall call) = 0;

    template <EmptyObjectRepresentable T>
    void get(Endpoint route, std::optional<nlohmann::json> parameters, std::optional<net::HttpHeaders> headers,
             ApiCompletion<T> completion) {
        perform(makeCall<T>(route, "GET", std::move(parameters), std::move(headers), std::move(completion)));
    }
    template <EmptyObjectRepresentable T>
    void post(Endpoint route, std::optional<nlohmann::json> parameters, std::optional<net::HttpHeaders> headers,
              ApiCompletion<T> completion) {
        perform(makeCall<T>(route, "POST", std::move(parameters), std::move(headers), std::move(completion)));
    }

    // The reply read as T: the envelope for the gateway family, bare otherwise.
    template <EmptyObjectRepresentable T>
    static foundation::Expected<T> decodeReply(Host family, std::string_view body) {
        try {
            if (usesEnvelope(family)) return ApiResponse<T>::decode(body);
            return T::decode(decoding::parse(body));
        } catch (const DecodingError& error) {
            // A bare route's refusal in the backend's header keeps its code (1046 must reach the sign-in).
            if (!usesEnvelope(family))
                if (auto refusal = backendRefusal(body)) return foundation::fail(std::move(*refusal));
            return foundation::fail(wrapError(error.error()));
        } catch (const ApiBodyMissing& missing) {
            return foundation::fail(wrapError(missing.error()));
        }
    }

    // {"header": {"response_code" other than 200, "message"}} as the backend's error.
    static std::optional<foundation::Error> backendRefusal(std::string_view body);

private:
    template <class T>
    static ApiCall makeCall(Endpoint route, std::string method, std::optional<nlohmann::json> parameters,
                            std::optional<net::HttpHeaders> headers, ApiCompletion<T> completion) {
        auto slot = std::make_shared<std::optional<T>>();
        ApiCall call;
        call.route = route;
        call.method = std::move(method);
        call.parameters = std::move(parameters);
        call.headers = std::move(headers);
        call.decode = [slot, route](std::string_view body) -> std::optional<foundation::Error> {
            auto value = decodeReply<T>(host(route), body);
            if (!value) return value.error();
            *slot = std::move(*value);
            return std::nullopt;
        };
        call.complete = [slot, completion = std::move(completion)](std::optional<foundation::Error> error) {
            if (error) return completion(foundation::fail(std::move(*error)));
            if (!*slot) return completion(foundation::fail(wrapError(ApiBodyMissing{}.error())));
            completion(std::move(**slot));
        };
        return call;
    }
};

}  // namespace korvex
