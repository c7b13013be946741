# Run as nobody: connects to the service, leaves the socket to a child and
# becomes a signed program under the same pid. The child answers the
# challenge, asks for the status, and says whether any reply came.
import os, plistlib, socket, struct, sys

path, program, folder = sys.argv[1:4]
s = socket.socket(socket.AF_UNIX)
s.connect(path)


def exactly(n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def frame():
    header = exactly(4)
    body = header and exactly(struct.unpack(">I", header)[0])
    return plistlib.loads(body) if body else None


def send(message):
    body = plistlib.dumps(message, fmt=plistlib.FMT_BINARY)
    s.sendall(struct.pack(">I", len(body)) + body)


if os.fork() == 0:
    replied = False
    try:
        s.settimeout(30)
        while (message := frame()) is not None:
            if message.get("event") == "challenge":
                send({"command": "answer", "challenge": message["challenge"]})
                send({"id": 1, "command": "status"})
            else:
                replied = True
    except OSError:
        pass
    print("reply" if replied else "noreply", flush=True)
    os._exit(0)
s.close()
os.execve(program, [program], {"KORVEX_RUNTIME_DIR": folder, "PATH": "/usr/bin:/bin"})
