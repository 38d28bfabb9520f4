#pragma once
// The result of an HTTPConnector send: an int. Besides the values below, a
// status from 400 to 599 other than 407 is returned as itself.

namespace zevozo {

using HTTPConnectorResponse = int;

enum : HTTPConnectorResponse {
  kHTTPConnectorOK = 0,                  // an answer arrived; status not 407, not 400-599
  kHTTPConnectorTimeout = 2,             // timeoutSeconds ran out
  kHTTPConnectorInvalidArguments = 4,    // also: an asynchronous send is already running
  kHTTPConnectorFailed = 5,              // request not made, cancelled, or no worker thread
  kHTTPConnectorTransportError = 65,     // connection refused, reset, lost; no readable answer
  kHTTPConnectorNameResolution = 66,     // the host or proxy name did not resolve
  kHTTPConnectorNetServices = 67,        // (service discovery errors; not raised here)
  kHTTPConnectorProtocolError = 68,      // the answer was not valid HTTP
  kHTTPConnectorProxyError = 69,         // the proxy failed the exchange
  kHTTPConnectorTLSError = 70,           // any other TLS failure, and errors of no other class
  kHTTPConnectorBodyTooLarge = 71,       // the answer's body exceeds the request's maxBodyBytes
  kHTTPConnectorTLSUnknownRoot = 97,     // the chain ends in an untrusted self-signed certificate
  kHTTPConnectorTLSNoRoot = 98,          // no trusted root issued the chain
  kHTTPConnectorTLSCertExpired = 99,     // a certificate of the chain has expired
  // The proxy asked for credentials (407; a SOCKS proxy in its handshake,
  // none being held for it).
  kHTTPConnectorProxyAuthRequired = 190,
  // 407 again after the proxy credentials were applied (a SOCKS proxy: it
  // refused the pair it was offered).
  kHTTPConnectorProxyAuthFailed = 191,
};

}  // namespace zevozo
