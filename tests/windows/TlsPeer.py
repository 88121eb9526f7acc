#!/usr/bin/env python3
"""The TLS peers of the Windows TLS checks, on 127.0.0.1 outside wine.

Usage: TlsPeer.py CERTIFICATE_FOLDER (made by MakeTlsCertificates.sh). Prints one line of
NAME=PORT pairs, one listener each:
  trusted, tls12, chained, dns-only, expired, self-signed, unknown-ca
                  TLS servers with that folder's NAME.pem (tls12: trusted.pem, TLS 1.2 at most);
  legacy          trusted.pem, TLS 1.0 and 1.1 only (port 0 when this OpenSSL cannot offer them);
  hangup          reads the first bytes of the handshake and closes;
  plain-http      answers the handshake's first bytes with a plain HTTP reply.
A TLS server takes one request at a time (header block and Content-Length bytes of body) and
answers 200 with the body "sni=NAME reused=yes|no version=VERSION closes=COUNT\\n" (NAME "-"
when the client sent none; COUNT the earlier connections of that listener whose client answered
its close_notify with its own) followed by the request's body; then it sends close_notify and
waits up to 2 s for the client's, except for a path that starts with /truncate, where it closes the
TCP connection without it. It ends when it is killed, or after two minutes without a connection.
"""

import os
import socket
import ssl
import sys
import threading
import warnings

from PeerRequests import read_request

WAIT_SECONDS = 120


def server_context(folder, name, lowest, highest, ciphers=None):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if ciphers:
        context.set_ciphers(ciphers)
    context.minimum_version = lowest
    context.maximum_version = highest
    context.load_cert_chain(os.path.join(folder, name + ".pem"))
    return context


def serve_tls(listener, context):
    names = {}
    closes = 0

    def remember_name(connection, server_name, _context):
        names[id(connection)] = server_name

    context.sni_callback = remember_name
    while True:
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            return
        raw.settimeout(10)
        try:
            stream = context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            raw.close()
            continue
        try:
            head, body = read_request(stream)
            if head is None:
                continue
            path = head.split(b" ")[1] if b" " in head else b"/"
            server_name = names.pop(id(stream), None) or "-"
            text = "sni=%s reused=%s version=%s closes=%d\n" % (
                server_name, "yes" if stream.session_reused else "no", stream.version(), closes)
            reply_body = text.encode() + body
            stream.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                           % len(reply_body) + reply_body)
            if path.startswith(b"/truncate"):
                raw.shutdown(socket.SHUT_RDWR)
            else:
                stream.settimeout(2)
                try:
                    stream.unwrap()
                    closes += 1
                except (ssl.SSLError, OSError):
                    pass
        except (ssl.SSLError, OSError):
            pass
        finally:
            stream.close()


def serve_plain(listener, answer):
    while True:
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            return
        with connection:
            connection.settimeout(10)
            try:
                connection.recv(65536)
                if answer:
                    connection.sendall(answer)
            except OSError:
                pass


def new_listener():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(WAIT_SECONDS)
    return listener


def main():
    folder = sys.argv[1]
    modern = (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.MAXIMUM_SUPPORTED)
    servers = []
    for name in ("trusted", "chained", "dns-only", "expired", "self-signed", "unknown-ca"):
        servers.append((name, serve_tls, server_context(folder, name, *modern)))
    servers.append(("tls12", serve_tls, server_context(folder, "trusted", ssl.TLSVersion.TLSv1_2,
                                                       ssl.TLSVersion.TLSv1_2)))
    # The old versions are what this peer is for: Python's warning about them is noise here.
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    try:
        legacy = server_context(folder, "trusted", ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1,
                                "DEFAULT:@SECLEVEL=0")
        servers.append(("legacy", serve_tls, legacy))
    except (ssl.SSLError, ValueError):
        legacy = None
    servers.append(("hangup", serve_plain, None))
    servers.append(("plain-http", serve_plain,
                    b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"))

    ports = [] if legacy else ["legacy=0"]
    threads = []
    for name, serve, argument in servers:
        listener = new_listener()
        ports.append("%s=%d" % (name, listener.getsockname()[1]))
        threads.append(threading.Thread(target=serve, args=(listener, argument), daemon=True))
    for thread in threads:
        thread.start()
    print(" ".join(ports), flush=True)
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()
