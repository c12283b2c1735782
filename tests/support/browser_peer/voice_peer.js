// A standard WebRTC voice peer for the tests: speaks the room's signalling through the
// test's relay, sends a tone and measures what each remote peer sends. Driven and read
// over the control socket.
'use strict';

const params = new URLSearchParams(location.search);
const me = params.get('uid');
const mode = params.get('mode') || 'offer'; // 'offer' or 'answerOnly'
const ptime20 = params.get('ptime') === '20';
const dtx = params.get('dtx') === '1';
const listen = (params.get('listen') || '').split(',').filter(Boolean).map(Number);
const reportMs = Number(params.get('reportMs') || 200);

const ctx = new AudioContext({sampleRate: 48000});
const osc = ctx.createOscillator();
osc.frequency.value = Number(params.get('freq') || 440);
const toneGain = ctx.createGain();
toneGain.gain.value = 0.5;
const mouth = ctx.createMediaStreamDestination();
osc.connect(toneGain).connect(mouth);
osc.start();
const localTrack = mouth.stream.getAudioTracks()[0];

const peers = new Map(); // uid -> peer state
let voice = null;
let control = null;

function note(kind, text) {
    if (control && control.readyState === WebSocket.OPEN)
        control.send(JSON.stringify({type: 'log', kind, text: String(text)}));
}
window.addEventListener('error', e => note('error', e.message));
window.addEventListener('unhandledrejection', e => note('error', e.reason));

// Traffic stays on loopback: only 127.0.0.1 candidates are offered to the other side.
function loopbackOnly(line) {
    return line.split(' ')[4] === '127.0.0.1';
}

function withoutOtherCandidates(sdp) {
    return sdp.split('\r\n')
        .filter(l => !l.startsWith('a=candidate:') || loopbackOnly(l.slice(2)))
        .join('\r\n');
}

function sendDescription(to, description) {
    signal(to, {sdp: {sdp: withoutOtherCandidates(description.sdp), type: description.type}});
}

function signal(to, body) {
    if (voice && voice.readyState === WebSocket.OPEN)
        voice.send(JSON.stringify(Object.assign({type: 'signal', to}, body)));
}

// 20 ms frames asked for explicitly, in-band FEC kept on; DTX asked for.
function mungeOffer(sdp) {
    if (!ptime20 && !dtx)
        return sdp;
    const lines = sdp.split('\r\n');
    const out = [];
    for (const line of lines) {
        out.push(line);
        if (ptime20 && /^a=fmtp:111 /.test(line) && !/useinbandfec=1/.test(line))
            out[out.length - 1] += ';useinbandfec=1';
        if (dtx && /^a=fmtp:111 /.test(line) && !/usedtx=1/.test(line))
            out[out.length - 1] += ';usedtx=1';
        if (ptime20 && /^a=rtpmap:111 opus\//.test(line) && !sdp.includes('a=ptime:'))
            out.push('a=ptime:20');
    }
    return out.join('\r\n');
}

function fingerprint(sdp) {
    const m = /a=fingerprint:(\S+ \S+)/.exec(sdp || '');
    return m ? m[1] : '';
}

function hasOwnTrack(pc) {
    return pc.getSenders().some(s => s.track === localTrack);
}

function addOwnTrack(pc) {
    if (!hasOwnTrack(pc))
        pc.addTrack(localTrack, mouth.stream);
}

function dropPeer(uid) {
    const p = peers.get(uid);
    if (!p)
        return;
    peers.delete(uid);
    p.pc.close();
    if (p.audio)
        p.audio.srcObject = null;
    if (p.source)
        p.source.disconnect();
}

// A new connection to `uid`; with `ownTrackFirst` the tone is added before any offer.
function newPeer(uid, ownTrackFirst) {
    dropPeer(uid);
    const pc = new RTCPeerConnection({iceServers: [], sdpSemantics: 'unified-plan'});
    const p = {uid, pc, makingOffer: false, ignoreOffer: false, polite: me > uid, held: [],
               analyser: null, audio: null, source: null};
    peers.set(uid, p);
    if (ownTrackFirst)
        addOwnTrack(pc);
    pc.onicecandidate = e => {
        if (e.candidate && e.candidate.candidate && loopbackOnly(e.candidate.candidate))
            signal(uid, {candidate: {candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid,
                                     sdpMLineIndex: e.candidate.sdpMLineIndex}});
    };
    pc.ontrack = e => listenTo(p, e.track);
    return p;
}

// Chromium pulls a remote track into WebAudio only while a media element plays it.
function listenTo(p, track) {
    const stream = new MediaStream([track]);
    const audio = new Audio();
    audio.muted = true;
    audio.srcObject = stream;
    audio.play().catch(e => note('error', 'play: ' + e));
    const source = ctx.createMediaStreamSource(stream);
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 4096;
    source.connect(analyser);
    if (p.source)
        p.source.disconnect();
    Object.assign(p, {audio, source, analyser});
    ears.forEach(ear => ear.attach(p));
}

async function offer(p) {
    p.makingOffer = true;
    try {
        const o = await p.pc.createOffer();
        if (p.pc.signalingState !== 'stable')
            return;
        await p.pc.setLocalDescription({type: 'offer', sdp: mungeOffer(o.sdp)});
        sendDescription(p.uid, p.pc.localDescription);
    } catch (e) {
        note('error', 'offer: ' + e);
    } finally {
        p.makingOffer = false;
    }
}

async function flushHeld(p) {
    for (const c of p.held.splice(0))
        await p.pc.addIceCandidate(c).catch(e => note('warn', 'candidate: ' + e));
}

async function onDescription(from, desc) {
    note('info', desc.type + ' from ' + from);
    let p = peers.get(from);
    // A fresh offer (a new DTLS identity) is a new connection, as our client makes it.
    if (desc.type === 'offer' && p && p.pc.remoteDescription &&
        fingerprint(p.pc.remoteDescription.sdp) !== fingerprint(desc.sdp))
        p = null;
    if (!p) {
        if (desc.type !== 'offer')
            return;
        p = newPeer(from, false);
    }
    const pc = p.pc;
    const collision = desc.type === 'offer' && (p.makingOffer || pc.signalingState !== 'stable');
    p.ignoreOffer = !p.polite && collision;
    if (p.ignoreOffer) {
        note('info', 'ignored colliding offer from ' + from);
        return;
    }
    if (collision)
        note('info', 'rolled back own offer to ' + from);
    try {
        await pc.setRemoteDescription(desc); // rolls a colliding own offer back
        await flushHeld(p);
        if (desc.type === 'offer') {
            addOwnTrack(pc);
            await pc.setLocalDescription(await pc.createAnswer());
            sendDescription(from, pc.localDescription);
        }
    } catch (e) {
        note('error', desc.type + ' from ' + from + ': ' + e);
    }
}

function onCandidate(from, c) {
    const p = peers.get(from);
    if (!p)
        return;
    const candidate = {candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex};
    if (!p.pc.remoteDescription) {
        p.held.push(candidate);
        return;
    }
    p.pc.addIceCandidate(candidate).catch(e => {
        if (!p.ignoreOffer)
            note('warn', 'candidate: ' + e);
    });
}

function onVoice(m) {
    if (m.type === 'participants') {
        for (const u of (m.users || []).map(x => x.uid)) {
            if (u !== me && !peers.has(u) && mode === 'offer')
                offer(newPeer(u, true));
        }
    } else if (m.type === 'signal' && m.from && m.from !== me) {
        if (m.candidate)
            onCandidate(m.from, m.candidate);
        else if (m.sdp)
            onDescription(m.from, m.sdp);
    } else if (m.type === 'user_left') {
        dropPeer(m.uid);
    }
}

// Level of one frequency in dBFS (a full-scale sine reads 0): Goertzel over a Hann window.
function toneDb(data, freq) {
    const n = data.length;
    const k = 2 * Math.cos(2 * Math.PI * freq / ctx.sampleRate);
    let s1 = 0, s2 = 0, wsum = 0;
    for (let i = 0; i < n; ++i) {
        const w = 0.5 - 0.5 * Math.cos(2 * Math.PI * i / (n - 1));
        wsum += w;
        const s0 = data[i] * w + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 20 * Math.log10(2 * Math.sqrt(Math.max(power, 0)) / wsum);
}

function rmsDb(data) {
    let sum = 0;
    for (const v of data)
        sum += v * v;
    return 10 * Math.log10(sum / data.length) + 3.0103; // a full-scale sine reads 0
}

async function peerReport(p) {
    const r = {ice: p.pc.iceConnectionState, signaling: p.pc.signalingState, pair: '', rms: null,
               tones: {},
               packetsReceived: 0, packetsSent: 0,
               localType: p.pc.localDescription ? p.pc.localDescription.type : '',
               localSdp: p.pc.localDescription ? p.pc.localDescription.sdp : '',
               remoteSdp: p.pc.remoteDescription ? p.pc.remoteDescription.sdp : ''};
    if (p.analyser) {
        const data = new Float32Array(p.analyser.fftSize);
        p.analyser.getFloatTimeDomainData(data);
        r.rms = rmsDb(data);
        for (const f of listen)
            r.tones[f] = toneDb(data, f);
    }
    // A connection stuck inside the browser must not hold up the reports of the others.
    const stats = await Promise.race([p.pc.getStats(), new Promise(done => setTimeout(done, 500))]);
    if (!stats) {
        r.ice += ' (no stats)';
        return r;
    }
    const where = c => c ? c.candidateType + ' ' + c.address + ':' + c.port : '?';
    stats.forEach(s => {
        if (s.type === 'transport' && s.selectedCandidatePairId) {
            const pair = stats.get(s.selectedCandidatePairId);
            if (pair)
                r.pair = where(stats.get(pair.localCandidateId)) + ' -> ' +
                         where(stats.get(pair.remoteCandidateId));
        }
        if (s.type === 'inbound-rtp' && s.kind === 'audio')
            r.packetsReceived += s.packetsReceived || 0;
        if (s.type === 'outbound-rtp' && s.kind === 'audio')
            r.packetsSent += s.packetsSent || 0;
    });
    return r;
}

async function report() {
    const out = {type: 'report', at: performance.timeOrigin + performance.now(), peers: {}};
    for (const [uid, p] of peers)
        out.peers[uid] = await peerReport(p);
    if (control && control.readyState === WebSocket.OPEN)
        control.send(JSON.stringify(out));
}

// Click timing for the latency benchmark: clicks at random phases into the outgoing
// tone, and arrival of the peer's clicks, both in wall-clock milliseconds.
const ears = [];

// Context time to the wall time at which the audio thread rendered it. The context clock
// moves in steps of one audio callback; the smallest lead of the wall clock over it, read
// right after a step, marks when that step was rendered. Error: up to one step, early.
// Kept over the last second only: before the context ran, and as the two clocks drift,
// older readings say nothing.
let renderLead = NaN;
let windowLead = Infinity;
let windowStart = performance.now();
let renderStepMs = 0;
let lastContextTime = 0;
setInterval(() => {
    if (ctx.state !== 'running' || ctx.currentTime === 0)
        return;
    const now = performance.now();
    windowLead = Math.min(windowLead, now - ctx.currentTime * 1000);
    if (now - windowStart > 1000) {
        renderLead = windowLead;
        windowLead = Infinity;
        windowStart = now;
    }
    if (lastContextTime > 0)
        renderStepMs = Math.max(renderStepMs, (ctx.currentTime - lastContextTime) * 1000);
    lastContextTime = ctx.currentTime;
}, 2);

function contextToWallMs(contextTime) {
    return performance.timeOrigin + renderLead + contextTime * 1000;
}

function click() {
    const at = ctx.currentTime + 0.05 + Math.random() * 0.01;
    const g = ctx.createGain();
    const sq = ctx.createOscillator();
    sq.type = 'square';
    sq.frequency.value = 2000;
    g.gain.value = 0.9;
    sq.connect(g).connect(mouth);
    sq.start(at);
    sq.stop(at + 0.005);
    return contextToWallMs(at);
}

function earNode(threshold, uid) {
    const node = new AudioWorkletNode(ctx, 'click-ear', {processorOptions: {threshold}});
    node.port.onmessage = e =>
        control.send(JSON.stringify({type: 'heard', uid, at: contextToWallMs(e.data)}));
    node.connect(ctx.destination);
    return node;
}

// Every received track.
async function startEar(threshold) {
    await ctx.audioWorklet.addModule('click_ear.js');
    const ear = {attach: p => p.source.connect(earNode(threshold, p.uid))};
    ears.push(ear);
    for (const p of peers.values())
        if (p.source)
            ear.attach(p);
}

function onControl(m) {
    if (m.cmd === 'tone')
        osc.frequency.value = m.freq;
    else if (m.cmd === 'offer')
        offer(newPeer(m.to, true));
    else if (m.cmd === 'leave') {
        if (voice && voice.readyState === WebSocket.OPEN)
            voice.send(JSON.stringify({type: 'leave', uid: me}));
        for (const uid of [...peers.keys()])
            dropPeer(uid);
    } else if (m.cmd === 'close')
        window.close();
    else if (m.cmd === 'levels')
        report();
    else if (m.cmd === 'silence')
        toneGain.gain.value = 0;
    else if (m.cmd === 'click')
        control.send(JSON.stringify({type: 'clicked', at: click()}));
    else if (m.cmd === 'ear')
        startEar(m.threshold || 0.1).catch(e => note('error', 'ear: ' + e));
    else if (m.cmd === 'now')
        control.send(JSON.stringify({type: 'now', at: performance.timeOrigin + performance.now(),
                                     renderStepMs}));
}

function start() {
    control = new WebSocket(params.get('control'));
    control.onmessage = e => onControl(JSON.parse(e.data));
    control.onopen = () => {
        note('info', 'page up, audio ' + ctx.state);
        setInterval(report, reportMs);
        voice = new WebSocket(params.get('relay'));
        voice.onopen = () => voice.send(JSON.stringify({type: 'join', uid: me, name: me}));
        voice.onmessage = e => {
            try {
                onVoice(JSON.parse(e.data));
            } catch (error) {
                note('error', 'voice message: ' + error);
            }
        };
        voice.onclose = e => note('info', 'voice closed ' + e.code);
    };
    ctx.resume();
}

start();
