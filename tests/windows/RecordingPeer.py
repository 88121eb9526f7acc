#!/usr/bin/env python3
"""The peer of the Windows exchange checks, on 127.0.0.1 outside wine.

Prints one line "PORT REFUSED_PORT": the port it answers on, and a port that is bound but never
listened on, so that connecting to it is refused. It takes one request at a time, whole (header
block and Content-Length bytes of body), and answers:
  POST /recorded...  200, the bytes of the request before it as the body;
  POST /fail...      500;
  any other          200, the body "0", and the request's bytes are kept.
It ends when it is killed, or after a minute without a connection.
"""

import socket

from PeerRequests import read_request

WAIT_SECONDS = 60


def reply(status, body):
    return b"HTTP/1.1 %s\r\nContent-Length: %d\r\n\r\n%s" % (status, len(body), body)


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(WAIT_SECONDS)
    refusing = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    refusing.bind(("127.0.0.1", 0))
    print(listener.getsockname()[1], refusing.getsockname()[1], flush=True)

    recorded = b""
    while True:
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            return
        with connection:
            connection.settimeout(WAIT_SECONDS)
            try:
                head, body = read_request(connection)
                request = body if head is None else head + b"\r\n\r\n" + body
                if request.startswith(b"POST /recorded"):
                    answer = reply(b"200 OK", recorded)
                elif request.startswith(b"POST /fail"):
                    answer = reply(b"500 Internal Server Error", b"failed")
                else:
                    recorded = request
                    answer = reply(b"200 OK", b"0")
                connection.sendall(answer)
                connection.shutdown(socket.SHUT_WR)
            except OSError:
                pass


if __name__ == "__main__":
    main()
