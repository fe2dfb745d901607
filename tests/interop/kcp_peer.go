// kcp_peer: one side of a reliable-UDP interoperability check, built on an independent ARQ
// implementation. It binds a UDP socket, exchanges seeded byte patterns with its peer through
// the ARQ core with the given settings, and reports the time the exchange took.
//
//	kcp_peer -listen 127.0.0.1:0 [-peer host:port] -conv N -send BYTES -recv BYTES
//
// Without -peer it answers whoever sends first. It prints "port N" once bound, then
// "ok <milliseconds>" and exits 0 when everything was received intact, or exits 1.
package main

import (
	"flag"
	"fmt"
	"net"
	"os"
	"sync"
	"time"

	kcp "github.com/xtaci/kcp-go"
)

// pattern is the byte sequence both implementations derive from a seed.
type pattern struct{ x uint32 }

func (p *pattern) next() byte {
	p.x = p.x*1103515245 + 12345
	return byte(p.x >> 16)
}

func main() {
	listen := flag.String("listen", "127.0.0.1:0", "local address")
	peerText := flag.String("peer", "", "peer address (learnt from the first datagram when empty)")
	conv := flag.Uint("conv", 1, "conversation id")
	sendBytes := flag.Int("send", 0, "bytes to send")
	recvBytes := flag.Int("recv", 0, "bytes to expect")
	sendSeed := flag.Uint("send-seed", 1, "seed of the sent pattern")
	recvSeed := flag.Uint("recv-seed", 2, "seed of the expected pattern")
	mtu := flag.Int("mtu", 1200, "MTU")
	window := flag.Int("window", 1024, "send and receive window")
	nodelay := flag.Int("nodelay", 1, "nodelay mode")
	interval := flag.Int("interval", 10, "update interval (ms)")
	resend := flag.Int("resend", 2, "fast resend")
	nc := flag.Int("nc", 1, "1 = no congestion control")
	timeout := flag.Duration("timeout", 60*time.Second, "give up after")
	flag.Parse()

	local, err := net.ResolveUDPAddr("udp", *listen)
	check(err)
	conn, err := net.ListenUDP("udp", local)
	check(err)
	conn.SetReadBuffer(4 << 20)
	conn.SetWriteBuffer(4 << 20)
	fmt.Printf("port %d\n", conn.LocalAddr().(*net.UDPAddr).Port)

	var mu sync.Mutex
	var peer *net.UDPAddr
	if *peerText != "" {
		peer, err = net.ResolveUDPAddr("udp", *peerText)
		check(err)
	}
	core := kcp.NewKCP(uint32(*conv), func(buf []byte, size int) {
		if peer != nil {
			conn.WriteToUDP(buf[:size], peer)
		}
	})
	core.SetMtu(*mtu)
	core.WndSize(*window, *window)
	core.NoDelay(*nodelay, *interval, *resend, *nc)

	start := time.Now()
	deadline := start.Add(*timeout)
	go func() {
		buf := make([]byte, 2048)
		for {
			n, from, err := conn.ReadFromUDP(buf)
			if err != nil {
				return
			}
			mu.Lock()
			if peer == nil {
				peer = from
			}
			core.Input(buf[:n], true, false)
			mu.Unlock()
		}
	}()

	out := pattern{uint32(*sendSeed)}
	in := pattern{uint32(*recvSeed)}
	sent, received := 0, 0
	chunk := make([]byte, *mtu-24) // one segment per Send, so fragments never matter
	buf := make([]byte, 1<<20)
	for received < *recvBytes || sent < *sendBytes || core.WaitSnd() > 0 {
		if time.Now().After(deadline) {
			fmt.Printf("fail: timed out, sent %d, received %d\n", sent, received)
			os.Exit(1)
		}
		mu.Lock()
		for sent < *sendBytes && core.WaitSnd() < 2**window {
			n := len(chunk)
			if *sendBytes-sent < n {
				n = *sendBytes - sent
			}
			for i := 0; i < n; i++ {
				chunk[i] = out.next()
			}
			core.Send(chunk[:n])
			sent += n
		}
		for {
			n := core.Recv(buf)
			if n <= 0 {
				break
			}
			for i := 0; i < n; i++ {
				if buf[i] != in.next() {
					fmt.Printf("fail: byte %d differs\n", received+i)
					os.Exit(1)
				}
			}
			received += n
		}
		core.Update()
		mu.Unlock()
		time.Sleep(time.Millisecond)
	}
	// Linger so that the last acknowledgements reach the peer.
	lingerUntil := time.Now().Add(300 * time.Millisecond)
	for time.Now().Before(lingerUntil) {
		mu.Lock()
		core.Update()
		mu.Unlock()
		time.Sleep(5 * time.Millisecond)
	}
	fmt.Printf("ok %d\n", time.Since(start).Milliseconds())
}

func check(err error) {
	if err != nil {
		fmt.Println("fail:", err)
		os.Exit(1)
	}
}
