// A local RFC 3161 timestamp authority for the signing tests: answers each
// POSTed timestamp query with `openssl ts -reply`, signed by the given
// certificate and key. Prints {"port":N} once it listens on 127.0.0.1, counts
// its answers in DIR/tsa-answered, and ends with its parent.
//
//   node timestamp-server.mjs DIR TSA-CERTIFICATE TSA-KEY
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";

const [dir, certificate, key] = process.argv.slice(2);
const config = path.join(dir, "tsa.cnf");
writeFileSync(path.join(dir, "tsa-serial"), "01\n");
writeFileSync(config, `[tsa]
default_tsa = tsa_config
[tsa_config]
serial = ${path.join(dir, "tsa-serial")}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_alg = sha256
ess_cert_id_chain = no
`);
let answered = 0;
writeFileSync(path.join(dir, "tsa-answered"), "0");

const server = http.createServer((request, response) => {
  const parts = [];
  request.on("data", (d) => parts.push(d));
  request.on("end", () => {
    const query = path.join(dir, "tsa-query.tsq");
    const reply = path.join(dir, "tsa-reply.tsr");
    writeFileSync(query, Buffer.concat(parts));
    const r = spawnSync("openssl", ["ts", "-reply", "-config", config, "-queryfile", query,
                                    "-signer", certificate, "-inkey", key, "-out", reply], { encoding: "utf8" });
    if (r.status !== 0) {
      response.writeHead(500, { "Content-Type": "text/plain" });
      response.end(r.stderr);
      return;
    }
    writeFileSync(path.join(dir, "tsa-answered"), String(++answered));
    response.writeHead(200, { "Content-Type": "application/timestamp-reply" });
    response.end(readFileSync(reply));
  });
});
server.listen(0, "127.0.0.1", () => console.log(JSON.stringify({ port: server.address().port })));
// Ends when the test process does, however it ends.
process.stdin.resume();
process.stdin.on("end", () => process.exit(0));
process.on("disconnect", () => process.exit(0));
