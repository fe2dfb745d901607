#!/usr/bin/python3
"""A far WebRTC peer on python3-aiortc for the interoperability tests.

It speaks our texts over standard input and output, one line each:
  out "endpoint webrtc://..."   its offer or answer (sorted-key JSON, no candidate lines, CRLF)
  out "candidate {json}"        one local candidate as a trickle-ICE JSON dictionary
  out "candidates-end"          gathering finished
  out "open"                    the data channel opened
  out "closed"                  the data channel closed
  in  "endpoint webrtc://..."   the peer's offer (answer mode) or answer (offer mode)
  in  "candidate {json}"        one peer candidate
  in  "candidates-end"          the peer has no more
  in  "close"                   closes the peer connection
Every whole message read from the data channel (one header byte per fragment: 1 more, 0 last;
at most 60,000 payload bytes) is sent back as a whole message in the same framing. A channel
this peer opened may bring messages before the far side's acknowledgement, when aiortc does not
let it send yet: their echoes wait for the channel to open.

Arguments: offer|answer [--turn HOST:PORT USER PASSWORD] [--relay-only]
Host candidates come from loopback only; --relay-only gathers relay candidates alone.
"""

import asyncio
import base64
import json
import sys

import aioice.ice
import aiortc.rtcicetransport
from aiortc import RTCConfiguration, RTCIceServer, RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

FRAGMENT = 60_000
PREFIX = "webrtc://"

args = sys.argv[1:]
mode = args[0]
relay_only = "--relay-only" in args
# Once the stream's channel is open, open a second reliable channel and write on it.
extra_channel = "--extra-channel" in args
turn = None
if "--turn" in args:
    i = args.index("--turn")
    turn = args[i + 1 : i + 4]

# Gathering on loopback only (aioice leaves loopback out by default).
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"] if use_ipv4 else []


class PolicyConnection(aioice.ice.Connection):
    def __init__(self, *a, **kw):
        if relay_only:
            kw["transport_policy"] = aioice.ice.TransportPolicy.RELAY
        kw["use_ipv6"] = False
        super().__init__(*a, **kw)


aiortc.rtcicetransport.Connection = PolicyConnection


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def encode_endpoint(description):
    lines = [l for l in description.sdp.replace("\r\n", "\n").split("\n") if l]
    kept = [l for l in lines if not l.startswith("a=candidate:") and l != "a=end-of-candidates"]
    body = {"sdp": "".join(l + "\r\n" for l in kept), "type": description.type}
    if not relay_only:
        body["ice_policy"] = "all"
    text = json.dumps(body, sort_keys=True, separators=(",", ":"))
    return PREFIX + base64.b64encode(text.encode()).decode()


def decode_endpoint(text):
    body = json.loads(base64.b64decode(text[len(PREFIX) :]))
    return RTCSessionDescription(sdp=body["sdp"], type=body["type"])


def candidates_of(description):
    mid = None
    index = -1
    for line in description.sdp.replace("\r\n", "\n").split("\n"):
        if line.startswith("m="):
            index += 1
        elif line.startswith("a=mid:"):
            mid = line[len("a=mid:") :]
        elif line.startswith("a=candidate:"):
            yield {
                "candidate": line[2:],
                "sdpMLineIndex": index,
                "sdpMid": mid,
                "usernameFragment": None,
            }


class Framing:
    def __init__(self, channel):
        self.channel = channel
        self.partial = bytearray()
        self.unsent = []  # echo fragments held until the channel opens

    def received(self, data):
        if isinstance(data, str) or not data:
            return
        more = data[0]
        self.partial += data[1:]
        if more:
            return
        message = bytes(self.partial)
        self.partial = bytearray()
        self.send(message)

    def send(self, message):
        fragments = [b"\x00"] if not message else []
        for start in range(0, len(message), FRAGMENT):
            piece = message[start : start + FRAGMENT]
            more = 1 if start + FRAGMENT < len(message) else 0
            fragments.append(bytes([more]) + piece)
        self.unsent += fragments
        self.flush()

    def flush(self):
        if self.channel.readyState != "open":
            return
        for fragment in self.unsent:
            self.channel.send(fragment)
        self.unsent = []


async def main():
    servers = []
    if turn:
        servers.append(RTCIceServer(urls="turn:" + turn[0], username=turn[1], credential=turn[2]))
    pc = RTCPeerConnection(RTCConfiguration(iceServers=servers))
    done = asyncio.Event()

    def watch(channel):
        framing = Framing(channel)

        def opened():
            say("open")
            if extra_channel and channel.label != "extra":
                extra = pc.createDataChannel("extra", ordered=True)

                @extra.on("open")
                def on_extra_open():
                    extra.send(b"\x00not a message of the stream")

        @channel.on("open")
        def on_open():
            framing.flush()
            opened()

        @channel.on("message")
        def on_message(data):
            framing.received(data)

        @channel.on("close")
        def on_close():
            say("closed")
            done.set()

        if channel.readyState == "open":
            opened()

    async def publish():
        say("endpoint " + encode_endpoint(pc.localDescription))
        for candidate in candidates_of(pc.localDescription):
            say("candidate " + json.dumps(candidate))
        say("candidates-end")

    if mode == "offer":
        watch(pc.createDataChannel("data", ordered=True))
        await pc.setLocalDescription(await pc.createOffer())
        await publish()
    else:

        @pc.on("datachannel")
        def on_datachannel(channel):
            watch(channel)

    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while not done.is_set():
        raw = await reader.readline()
        if not raw:
            break
        kind, _, rest = raw.decode().strip().partition(" ")
        if kind == "endpoint":
            await pc.setRemoteDescription(decode_endpoint(rest))
            if mode == "answer":
                await pc.setLocalDescription(await pc.createAnswer())
                await publish()
        elif kind == "candidate":
            body = json.loads(rest)
            line = body["candidate"]
            if line.startswith("a="):
                line = line[2:]
            candidate = candidate_from_sdp(line.split(":", 1)[1])
            candidate.sdpMid = body.get("sdpMid")
            candidate.sdpMLineIndex = body.get("sdpMLineIndex")
            await pc.addIceCandidate(candidate)
        elif kind == "candidates-end":
            for transceiver_transport in {pc.sctp.transport.transport} if pc.sctp else set():
                await transceiver_transport.addRemoteCandidate(None)
        elif kind == "close":
            break
    await pc.close()
    say("closed")


asyncio.run(main())
