// The terminal page: a 3270 display in the document. The region sends the
// 3270 data stream on the WebSocket, one outbound record per binary message;
// the page keeps the display's buffer (characters and field attributes),
// shows it as rows of text with an input element per unprotected field, and
// answers an attention key with a Read Modified record, as a 3270 does.
"use strict";

(() => {
  const ROWS = 24;
  const COLS = 80;
  const SIZE = ROWS * COLS;
  const T = QV_TABLES;  // from /codepage.js: the region's own code page tables

  // Write commands, orders and attribute bits of the data stream.
  const CMD_ERASE_WRITE = [0xf5, 0x05, 0x7e, 0x0d];
  const CMD_WRITE = [0xf1, 0x01];
  const ORDER_SF = 0x1d, ORDER_SFE = 0x29, ORDER_SBA = 0x11, ORDER_IC = 0x13;
  const XA_BASIC = 0xc0, XA_HIGHLIGHT = 0x41, XA_FOREGROUND = 0x42;
  const WCC_RESET_MDT = 0x01, WCC_RESTORE = 0x02, WCC_ALARM = 0x04;
  const ATTR_PROTECTED = 0x20, ATTR_NUMERIC = 0x10, ATTR_DISPLAY = 0x0c, ATTR_MDT = 0x01;

  const AID = { ENTER: 0x7d, CLEAR: 0x6d, PA1: 0x6c, PA2: 0x6e, PA3: 0x6b };
  const PF = [0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0x7a, 0x7b, 0x7c,
              0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0x4a, 0x4b, 0x4c];
  PF.forEach((code, i) => { AID["PF" + (i + 1)] = code; });
  const SHORT_READ = new Set([AID.CLEAR, AID.PA1, AID.PA2, AID.PA3]);
  const COLOR_NAMES = ["", "blue", "red", "pink", "green", "turquoise", "yellow", "white"];
  const NUMERIC_CHARS = "0123456789.-";

  // ------------------------------------------------------------------------
  // The display's buffer, and the data stream in both directions. No DOM here.

  function newModel() {
    return {
      cells: new Uint8Array(SIZE),   // Latin-1 codes; 0 is a null
      attr: new Int16Array(SIZE).fill(-1),  // field attribute bits at attribute cells, else -1
      color: new Uint8Array(SIZE),   // extended foreground colour (1..7) at attribute cells
      underline: new Uint8Array(SIZE),
      cursor: 0,
      locked: true,
      alarm: false,
    };
  }

  const wrap = (a) => ((a % SIZE) + SIZE) % SIZE;

  function decodeAddress(b1, b2) {
    if ((b1 & 0xc0) === 0) return ((b1 & 0x3f) << 8) | b2;  // 14-bit
    return ((b1 & 0x3f) << 6) | (b2 & 0x3f);
  }

  function encodeAddress(address, out) {
    out.push(T.sixBit[(address >> 6) & 0x3f], T.sixBit[address & 0x3f]);
  }

  // Applies one outbound record to `m`. Returns null, or what is wrong with it.
  function applyRecord(m, bytes) {
    if (bytes.length < 2) return "record too short";
    const erase = CMD_ERASE_WRITE.includes(bytes[0]);
    if (!erase && !CMD_WRITE.includes(bytes[0])) return "unknown write command";
    const wcc = bytes[1] & 0x3f;
    if (erase) {
      m.cells.fill(0);
      m.attr.fill(-1);
      m.color.fill(0);
      m.underline.fill(0);
      m.cursor = 0;
    }
    if (wcc & WCC_RESET_MDT) {
      for (let a = 0; a < SIZE; a++) if (m.attr[a] >= 0) m.attr[a] &= ~ATTR_MDT;
    }
    let address = 0;
    let i = 2;
    const startField = (bits, color, underline) => {
      m.attr[address] = bits & 0x3f;
      m.color[address] = color;
      m.underline[address] = underline;
      m.cells[address] = 0;
      address = wrap(address + 1);
    };
    while (i < bytes.length) {
      const b = bytes[i];
      if (b === ORDER_SBA) {
        if (i + 2 >= bytes.length) return "address cut short";
        const a = decodeAddress(bytes[i + 1], bytes[i + 2]);
        if (a >= SIZE) return "address outside the screen";
        address = a;
        i += 3;
      } else if (b === ORDER_SF) {
        if (i + 1 >= bytes.length) return "attribute cut short";
        startField(bytes[i + 1], 0, 0);
        i += 2;
      } else if (b === ORDER_SFE) {
        if (i + 1 >= bytes.length) return "attribute cut short";
        const n = bytes[i + 1];
        if (i + 2 + 2 * n > bytes.length) return "attribute cut short";
        let bits = 0, color = 0, underline = 0;
        for (let k = 0; k < n; k++) {
          const type = bytes[i + 2 + 2 * k], value = bytes[i + 3 + 2 * k];
          if (type === XA_BASIC) bits = value;
          else if (type === XA_FOREGROUND) color = value >= 0xf1 && value <= 0xf7 ? value - 0xf0 : 0;
          else if (type === XA_HIGHLIGHT) underline = value === 0xf4 ? 1 : 0;
        }
        startField(bits, color, underline);
        i += 2 + 2 * n;
      } else if (b === ORDER_IC) {
        m.cursor = address;
        i += 1;
      } else if (b < 0x40) {
        return "order not supported: " + b.toString(16);
      } else {
        m.cells[address] = T.toLatin1[b];
        m.attr[address] = -1;
        address = wrap(address + 1);
        i += 1;
      }
    }
    if (wcc & WCC_RESTORE) m.locked = false;
    m.alarm = (wcc & WCC_ALARM) !== 0;
    return null;
  }

  // The fields of the buffer in address order: the attribute's address, the
  // first data address, the length and the attribute bits. Empty when the
  // screen is unformatted.
  function fieldsOf(m) {
    const starts = [];
    for (let a = 0; a < SIZE; a++) if (m.attr[a] >= 0) starts.push(a);
    return starts.map((at, k) => {
      const next = starts[(k + 1) % starts.length];
      const len = next > at ? next - at - 1 : SIZE - at - 1 + next;
      return { at, first: wrap(at + 1), len, bits: m.attr[at] };
    });
  }

  // The inbound record for an attention key: the AID alone for CLEAR and the
  // PA keys; else the AID, the cursor address and, per modified field, SBA and
  // its characters without nulls (on an unformatted screen the whole buffer's).
  function buildRead(m, aid, cursor) {
    const out = [aid];
    if (SHORT_READ.has(aid)) return Uint8Array.from(out);
    encodeAddress(cursor, out);
    const fields = fieldsOf(m);
    const put = (a) => { if (m.cells[a] !== 0) out.push(T.fromLatin1[m.cells[a]]); };
    if (fields.length === 0) {
      for (let a = 0; a < SIZE; a++) put(a);
    } else {
      for (const f of fields) {
        if (!(f.bits & ATTR_MDT)) continue;
        out.push(ORDER_SBA);
        encodeAddress(f.first, out);
        for (let k = 0; k < f.len; k++) put(wrap(f.first + k));
      }
    }
    return Uint8Array.from(out);
  }

  // A character the operator may type into a field with attribute `bits`
  // (-1: an unformatted screen): null, or the operator error to show.
  function typingError(ch, bits) {
    const code = ch.codePointAt(0);
    if (code > 0xff || T.fromLatin1[code] < 0x40) return "X ?+";  // no such key on a 3270
    if (bits >= 0 && (bits & ATTR_NUMERIC) && !NUMERIC_CHARS.includes(ch)) return "X NUM";
    return null;
  }

  // For the page's own tests.
  window.quorvaneTerminal = Object.freeze({ newModel, applyRecord, fieldsOf, buildRead, AID });

  // ------------------------------------------------------------------------
  // The document: rows of text with an input per unprotected field segment.

  const screenEl = document.getElementById("screen");
  const oia = {
    conn: document.getElementById("oia-conn"),
    lock: document.getElementById("oia-lock"),
    name: document.getElementById("oia-name"),
    ins: document.getElementById("oia-ins"),
    pos: document.getElementById("oia-pos"),
  };
  const messageEl = document.getElementById("message");

  let model = newModel();
  let inputs = [];      // segments in screen order: {el, start, len, field}
  let fields = [];
  let insertMode = false;
  let operatorError = "";
  let socket = null;
  let seq = 0;

  function colorClass(f) {
    const explicit = model.color[f.at];
    if (explicit) return "c-" + COLOR_NAMES[explicit];
    const prot = (f.bits & ATTR_PROTECTED) !== 0;
    const bright = (f.bits & ATTR_DISPLAY) === 0x08;
    if (prot) return bright ? "c-white" : "c-blue";
    return bright ? "c-red" : "c-green";
  }

  function cellText(a) {
    const c = model.cells[a];
    return c === 0 ? " " : String.fromCharCode(c);
  }

  function render() {
    fields = fieldsOf(model);
    const owner = new Int32Array(SIZE).fill(-1);  // field index per data cell
    fields.forEach((f, k) => { for (let j = 0; j < f.len; j++) owner[wrap(f.first + j)] = k; });
    inputs = [];
    const rows = [];
    for (let r = 0; r < ROWS; r++) {
      const row = document.createElement("div");
      row.className = "row";
      if (fields.length === 0) {
        rows.push(row);
        addInput(row, r * COLS, COLS, null, "row " + (r + 1));
        continue;
      }
      let c = 0;
      let label = "";
      while (c < COLS) {
        const a = r * COLS + c;
        const k = owner[a];
        let end = c + 1;
        while (end < COLS && owner[r * COLS + end] === k && model.attr[r * COLS + end] < 0 && k >= 0) end++;
        if (k < 0) {
          // An attribute cell: shows as a blank.
          const span = document.createElement("span");
          span.textContent = " ";
          row.appendChild(span);
          c += 1;
          continue;
        }
        const f = fields[k];
        const prot = (f.bits & ATTR_PROTECTED) !== 0;
        const hidden = (f.bits & ATTR_DISPLAY) === ATTR_DISPLAY;
        if (prot) {
          let text = "";
          for (let j = c; j < end; j++) text += hidden ? " " : cellText(r * COLS + j);
          const span = document.createElement("span");
          span.className = colorClass(f) + ((f.bits & ATTR_DISPLAY) === 0x08 ? " bright" : "");
          span.textContent = text;
          row.appendChild(span);
          if (text.trim()) label = text.trim();
        } else {
          addInput(row, a, end - c, f, label || "field at row " + (r + 1) + " column " + (c + 1));
        }
        c = end;
      }
      rows.push(row);
    }
    screenEl.replaceChildren(...rows);
    screenEl.dataset.seq = String(++seq);
    announce();
    placeCursor(model.cursor);
    showLock();
  }

  function addInput(row, start, len, f, label) {
    const el = document.createElement("input");
    const hidden = f && (f.bits & ATTR_DISPLAY) === ATTR_DISPLAY;
    el.type = hidden ? "password" : "text";
    el.maxLength = len;
    el.size = len;
    el.style.width = len + "ch";
    el.spellcheck = false;
    el.autocomplete = "off";
    el.setAttribute("autocapitalize", "off");
    el.setAttribute("aria-label", label);
    if (f && (f.bits & ATTR_NUMERIC)) el.inputMode = "numeric";
    el.className = f ? colorClass(f) : "c-green";
    if (f && (f.bits & ATTR_DISPLAY) === 0x08) el.classList.add("bright");
    if (f && model.underline[f.at]) el.classList.add("hl-u");
    if (hidden) el.classList.add("nd");
    // Trailing nulls are left out of the value; nulls inside show as blanks.
    let last = -1;
    for (let j = 0; j < len; j++) if (model.cells[start + j] !== 0) last = j;
    let value = "";
    for (let j = 0; j <= last; j++) value += cellText(start + j);
    el.value = value;
    const seg = { el, start, len, field: f };
    el.addEventListener("beforeinput", (e) => onBeforeInput(seg, e));
    el.addEventListener("input", () => syncSegment(seg));
    el.addEventListener("paste", (e) => onPaste(seg, e));
    for (const ev of ["focus", "click", "keyup", "select"]) el.addEventListener(ev, () => noteCursor(seg));
    inputs.push(seg);
    row.appendChild(el);
  }

  function announce() {
    for (let r = ROWS - 1; r >= ROWS - 4; r--) {
      let text = "";
      for (let c = 0; c < COLS; c++) text += cellText(r * COLS + c);
      // Never read out a non-display field.
      const seg = inputs.find((s) => s.start >= r * COLS && s.start < (r + 1) * COLS);
      if (text.trim() && !seg) {
        messageEl.textContent = text.trim();
        return;
      }
    }
    messageEl.textContent = "";
  }

  // The buffer takes what an input now shows: its characters, then nulls.
  function syncSegment(seg) {
    const v = seg.el.value;
    for (let j = 0; j < seg.len; j++) {
      model.cells[seg.start + j] = j < v.length ? (v.charCodeAt(j) & 0xff) : 0;
    }
    if (seg.field) model.attr[seg.field.at] |= ATTR_MDT;
    noteCursor(seg);
  }

  function segmentAt(address) {
    return inputs.find((s) => address >= s.start && address < s.start + s.len);
  }

  function cursorAddress() {
    const seg = inputs.find((s) => s.el === document.activeElement);
    if (!seg) return model.cursor;
    return seg.start + Math.min(seg.el.selectionStart || 0, seg.len - 1);
  }

  function noteCursor(seg) {
    if (seg && document.activeElement === seg.el) {
      model.cursor = seg.start + Math.min(seg.el.selectionStart || 0, seg.len - 1);
    }
    const a = model.cursor;
    oia.pos.textContent = String(Math.floor(a / COLS) + 1).padStart(3, "0") + "/" +
        String((a % COLS) + 1).padStart(3, "0");
  }

  function focusSegment(seg, offset) {
    seg.el.focus();
    const at = Math.min(offset, seg.el.value.length);
    seg.el.setSelectionRange(at, at);
    model.cursor = seg.start + Math.min(offset, seg.len - 1);
    noteCursor(seg);
  }

  function placeCursor(address) {
    const seg = segmentAt(address);
    if (seg) {
      focusSegment(seg, address - seg.start);
    } else {
      screenEl.focus();
      model.cursor = address;
      noteCursor(null);
    }
  }

  // The next (or previous) input segment that begins another field, wrapping.
  function nextField(from, backward) {
    if (inputs.length === 0) return null;
    const i = inputs.indexOf(from);
    const n = inputs.length;
    for (let step = 1; step <= n; step++) {
      const k = backward ? ((i < 0 ? 0 : i) - step + n * 2) % n : ((i < 0 ? -1 : i) + step) % n;
      const seg = inputs[k];
      const prev = inputs[(k - 1 + n) % n];
      // A field continued from the row above is the same field.
      if (fields.length && seg.field && prev !== seg && prev.field === seg.field &&
          prev.start + prev.len === seg.start) continue;
      return seg;
    }
    return from;
  }

  function nextSegment(from) {
    const i = inputs.indexOf(from);
    return i >= 0 ? inputs[(i + 1) % inputs.length] : inputs[0];
  }

  function currentSegment() {
    return inputs.find((s) => s.el === document.activeElement) || null;
  }

  // Typing, overtype (or insert) and autoskip into the next field when full.
  function typeText(seg, text) {
    for (const ch of text) {
      if (!seg) break;
      const err = typingError(ch, seg.field ? seg.field.bits : -1);
      if (err) {
        showOperatorError(err);
        return;
      }
      const el = seg.el;
      const pos = el.selectionStart || 0;
      const end = el.selectionEnd || pos;
      let v = el.value;
      if (end > pos) v = v.slice(0, pos) + v.slice(end);
      if (insertMode) {
        if (v.length >= seg.len) {
          showOperatorError("X >");
          return;
        }
        v = v.slice(0, pos) + ch + v.slice(pos);
      } else {
        v = (v.slice(0, pos).padEnd(pos, " ") + ch + v.slice(pos + 1)).slice(0, seg.len);
      }
      el.value = v;
      syncSegment(seg);
      if (pos + 1 >= seg.len) {
        const next = seg.field && nextSegment(seg).field === seg.field &&
            nextSegment(seg).start === seg.start + seg.len ? nextSegment(seg) : nextField(seg, false);
        focusSegment(next, 0);
        seg = next;
      } else {
        el.setSelectionRange(pos + 1, pos + 1);
        noteCursor(seg);
      }
    }
  }

  function onBeforeInput(seg, e) {
    if (model.locked) {
      e.preventDefault();
      return;
    }
    if (e.inputType === "insertText" || e.inputType === "insertReplacementText") {
      e.preventDefault();
      clearOperatorError();
      typeText(seg, e.data || "");
    } else if (e.inputType === "insertFromPaste" || e.inputType === "insertFromDrop" ||
               e.inputType === "insertLineBreak") {
      e.preventDefault();  // paste is taken in onPaste
    } else {
      clearOperatorError();
    }
  }

  function onPaste(seg, e) {
    e.preventDefault();
    if (model.locked) return;
    const text = (e.clipboardData ? e.clipboardData.getData("text/plain") : "").replace(/[\r\n]+/g, " ");
    typeText(seg, text);
  }

  function eraseEof() {
    const seg = currentSegment();
    if (!seg || model.locked) return;
    const pos = seg.el.selectionStart || 0;
    seg.el.value = seg.el.value.slice(0, pos);
    syncSegment(seg);
    // The rest of a field that goes on in the next row.
    let s = seg;
    while (s.field && nextSegment(s).field === s.field && nextSegment(s).start === s.start + s.len &&
           nextSegment(s) !== seg) {
      s = nextSegment(s);
      s.el.value = "";
      syncSegment(s);
    }
    focusSegment(seg, pos);
  }

  // ------------------------------------------------------------------------
  // Keys, the lock and the operator information line.

  function showLock() {
    screenEl.dataset.locked = String(model.locked);
    for (const s of inputs) s.el.readOnly = model.locked;
    oia.lock.textContent = model.locked ? "X ()" : operatorError;
    oia.lock.setAttribute("aria-label", model.locked ? "keyboard locked: the region is working" : operatorError);
  }

  function showOperatorError(text) {
    operatorError = text;
    oia.lock.textContent = text;
  }

  function clearOperatorError() {
    if (!operatorError) return;
    operatorError = "";
    showLock();
  }

  function sendKey(name) {
    const aid = AID[name];
    if (aid === undefined) return;
    if (model.locked || !socket || socket.readyState !== WebSocket.OPEN) return;
    clearOperatorError();
    const record = buildRead(model, aid, cursorAddress());
    if (aid === AID.CLEAR) {
      // The display erases itself at once; the region's answer follows.
      model = Object.assign(newModel(), { locked: true });
      render();
    }
    model.locked = true;
    showLock();
    socket.send(record);
  }

  function pressKey(name) {
    if (name === "RESET") {
      clearOperatorError();
      return;
    }
    if (name === "ERASEEOF") {
      eraseEof();
      return;
    }
    sendKey(name);
  }

  document.addEventListener("keydown", (e) => {
    if (e.isComposing || e.keyCode === 229) return;
    const code = e.code;
    let key = null;
    const fn = /^F([0-9]{1,2})$/.exec(e.key);
    if (fn && +fn[1] >= 1 && +fn[1] <= 12 && !e.ctrlKey && !e.altKey) {
      key = "PF" + (+fn[1] + (e.shiftKey ? 12 : 0));
    } else if (e.key === "Enter" && !e.ctrlKey && !e.altKey && !e.shiftKey) {
      key = "ENTER";
    } else if (e.key === "Escape") {
      key = "CLEAR";
    } else if (e.altKey && !e.ctrlKey && ["Digit1", "Digit2", "Digit3"].includes(code)) {
      key = "PA" + code.slice(5);
    } else if (e.ctrlKey && (e.key === "End" || e.key === "Delete")) {
      key = "ERASEEOF";
    }
    if (key) {
      e.preventDefault();
      pressKey(key);
      return;
    }
    const seg = currentSegment();
    if (e.key === "Tab" && !e.ctrlKey && !e.altKey) {
      if (!screenEl.contains(document.activeElement)) return;  // leave the buttons to the browser
      e.preventDefault();
      const target = seg ? nextField(seg, e.shiftKey)
                         : (e.shiftKey ? inputs[inputs.length - 1] : inputs.find((s) => s.start >= model.cursor) || inputs[0]);
      if (target) focusSegment(target, 0);
    } else if (e.key === "Home" && !e.ctrlKey && !e.shiftKey && !e.altKey) {
      if (inputs.length) {
        e.preventDefault();
        focusSegment(inputs[0], 0);
      }
    } else if (e.key === "Insert") {
      e.preventDefault();
      insertMode = !insertMode;
      oia.ins.textContent = insertMode ? "^" : "";
    }
  });

  function setupButtons() {
    const pf = document.getElementById("pf-keys");
    for (let n = 1; n <= 24; n++) {
      const b = document.createElement("button");
      b.type = "button";
      b.dataset.key = "PF" + n;
      b.textContent = "PF" + n;
      pf.appendChild(b);
    }
    for (const b of document.querySelectorAll("button[data-key]")) {
      // Keep the focus (and so the cursor) in the screen when clicked.
      b.addEventListener("mousedown", (e) => e.preventDefault());
      b.addEventListener("click", () => pressKey(b.dataset.key));
    }
  }

  // ------------------------------------------------------------------------
  // The connection.

  function connect() {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    socket = new WebSocket(scheme + "//" + location.host + "/ws");
    socket.binaryType = "arraybuffer";
    socket.addEventListener("open", () => { oia.conn.textContent = "Connected"; });
    socket.addEventListener("message", (e) => {
      if (typeof e.data === "string") {
        const hello = JSON.parse(e.data);
        if (typeof hello.terminal === "string") oia.name.textContent = hello.terminal;
        return;
      }
      const err = applyRecord(model, new Uint8Array(e.data));
      if (err) {
        oia.conn.textContent = "Bad screen";
        socket.close(1002);
        return;
      }
      render();
    });
    socket.addEventListener("close", (e) => {
      oia.conn.textContent = "Disconnected";
      model.locked = true;
      showLock();
      oia.lock.textContent = "X Disconnected";
      // The region's close frame says why (idle timeout, the region stopping
      // or draining, an operator's cancel); a lost connection says nothing.
      const why = e.reason || (e.code === 1006 ? "the connection was lost" : "the region closed it");
      const notice = document.getElementById("notice");
      notice.textContent = "Disconnected: " + why + ". Reload the page to connect again.";
      screenEl.dataset.closed = String(e.code);
    });
  }

  setupButtons();
  render();
  connect();
})();
