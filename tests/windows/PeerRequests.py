"""How the Windows checks' peers read a request: the header block, then Content-Length bytes."""


def read_request(stream):
    """Reads one request from a socket or TLS stream: (head, body), head without its blank line.

    When the stream ends before the header block does, head is None and body holds what came.
    """
    data = b""
    while b"\r\n\r\n" not in data:
        piece = stream.recv(65536)
        if not piece:
            return None, data
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        piece = stream.recv(65536)
        if not piece:
            break
        body += piece
    return head, body
