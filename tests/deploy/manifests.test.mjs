// The cluster manifests, checked offline: each against the Kubernetes API schema of its kind, and
// the pieces against one another and against the image they run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { deployDir, only, quantity, readManifests, validate } from './manifests.mjs';

const documents = readManifests();
const statefulSet = only(documents, 'StatefulSet');
const service = only(documents, 'Service');
const secret = only(documents, 'Secret');
const networkPolicy = only(documents, 'NetworkPolicy');
const pod = statefulSet.spec.template.spec;
const desktop = pod.containers.find((c) => c.name === 'desktop');

test('every manifest is valid against the API schema of its kind', () => {
  assert.deepEqual(documents.map((d) => d.object.kind).sort(), ['NetworkPolicy', 'Secret', 'Service', 'StatefulSet']);
  for (const { file, object } of documents) {
    assert.doesNotThrow(() => validate(object), `${file}: ${object.kind} ${object.metadata?.name}`);
  }
});

test('the schema check rejects what the API would reject', () => {
  const broken = [
    ['replicas as text', (s) => { s.spec.replicas = 'three'; }],
    ['a probe without a port', (s) => { s.spec.template.spec.containers[0].readinessProbe.httpGet = { path: '/healthz' }; }],
    ['a container port out of range', (s) => { s.spec.template.spec.containers[0].ports[0].containerPort = 'http'; }],
    ['no selector', (s) => { delete s.spec.selector; }],
  ];
  for (const [label, breakIt] of broken) {
    const copy = structuredClone(statefulSet);
    breakIt(copy);
    assert.throws(() => validate(copy), undefined, label);
  }
});

test('the headless Service names each desktop of the StatefulSet', () => {
  assert.equal(service.spec.clusterIP, 'None');
  assert.equal(statefulSet.spec.serviceName, service.metadata.name);
  const labels = statefulSet.spec.template.metadata.labels;
  for (const selector of [service.spec.selector, statefulSet.spec.selector.matchLabels]) {
    for (const [key, value] of Object.entries(selector)) assert.equal(labels[key], value, key);
  }
  const port = desktop.ports.find((p) => p.name === service.spec.ports[0].targetPort);
  assert.ok(port, 'the Service targets a named port of the desktop container');
  // The port the image serves on (deploy/entrypoint's default, the Containerfile's EXPOSE).
  const containerfile = readFileSync(join(deployDir, 'Containerfile'), 'utf8');
  assert.match(containerfile, new RegExp(`^EXPOSE ${port.containerPort}$`, 'm'));
  assert.ok(statefulSet.spec.replicas >= 1);
});

test('readiness and liveness ask /healthz on the served port', () => {
  for (const probe of ['startupProbe', 'readinessProbe', 'livenessProbe']) {
    const get = desktop[probe]?.httpGet;
    assert.ok(get, `${probe} is an HTTP GET`);
    assert.equal(get.path, '/healthz', probe);
    const port = desktop.ports.find((p) => p.name === get.port || p.containerPort === get.port);
    assert.ok(port, `${probe} targets a port of the container`);
  }
});

test('only pods with the agents\' label reach the desktops, and only on the MCP port', () => {
  const labels = statefulSet.spec.template.metadata.labels;
  for (const [key, value] of Object.entries(networkPolicy.spec.podSelector.matchLabels)) assert.equal(labels[key], value, key);
  assert.ok(networkPolicy.spec.policyTypes.includes('Ingress'));
  assert.ok(networkPolicy.spec.ingress.length >= 1);
  const readme = readFileSync(join(deployDir, '../README.md'), 'utf8');
  for (const rule of networkPolicy.spec.ingress) {
    // An empty or missing "from" admits everyone.
    assert.ok(rule.from?.length >= 1, 'every rule names who it admits');
    for (const peer of rule.from) {
      assert.deepEqual(Object.keys(peer), ['podSelector'], 'pods of this namespace, by label alone');
      const required = Object.entries(peer.podSelector.matchLabels ?? {});
      assert.ok(required.length >= 1, 'a label the agents carry');
      assert.equal(peer.podSelector.matchExpressions, undefined);
      // The operator learns from the README which label to give the agents' pods.
      for (const [key, value] of required) assert.ok(readme.includes(`${key}=${value}`), `README names ${key}=${value}`);
    }
    const ports = rule.ports.map((p) => desktop.ports.find((c) => c.name === p.port || c.containerPort === p.port));
    assert.deepEqual(ports.map((p) => p?.name), ['mcp']);
  }
});

test('probes wait longer than the health check allows itself', () => {
  // The check's own bound, from the transport that answers /healthz.
  const transport = readFileSync(join(deployDir, '../mcp/http_transport.cc'), 'utf8');
  const bound = /kHealthDeadline\{(\d+)\}/.exec(transport);
  assert.ok(bound, 'mcp/http_transport.cc states kHealthDeadline{MILLISECONDS}');
  for (const probe of ['startupProbe', 'readinessProbe', 'livenessProbe']) {
    // Kubernetes waits 1 s when timeoutSeconds is absent.
    const timeout = desktop[probe].timeoutSeconds ?? 1;
    assert.ok(timeout * 1000 > Number(bound[1]), `${probe}: ${timeout} s against the check's ${bound[1]} ms`);
  }
});

test('the image is read-only; the desktop writes to scratch volumes at /tmp and its home', () => {
  assert.equal(desktop.securityContext.readOnlyRootFilesystem, true);
  const home = /^WORKDIR (\S+)$/m.exec(readFileSync(join(deployDir, 'Containerfile'), 'utf8'))[1];
  const writable = desktop.volumeMounts.filter((m) => !m.readOnly);
  for (const path of ['/tmp', home]) {
    const mount = writable.find((m) => m.mountPath === path);
    assert.ok(mount, `a writable volume at ${path}`);
    assert.ok(pod.volumes.find((v) => v.name === mount.name).emptyDir, `${path} is scratch that ends with the pod`);
  }
  assert.deepEqual(writable.map((m) => m.mountPath).sort(), ['/tmp', home].sort(), 'nothing else is writable');
});

test('the token comes from the Secret as a file the server reads', () => {
  const env = Object.fromEntries(desktop.env.map((e) => [e.name, e.value]));
  const mount = desktop.volumeMounts.find((m) => env.ZIVRA_TOKEN_FILE.startsWith(m.mountPath + '/'));
  assert.ok(mount, 'ZIVRA_TOKEN_FILE lies in a mounted volume');
  assert.equal(mount.readOnly, true);
  const volume = pod.volumes.find((v) => v.name === mount.name);
  assert.equal(volume.secret?.secretName, secret.metadata.name);
  const key = env.ZIVRA_TOKEN_FILE.slice(mount.mountPath.length + 1);
  assert.ok(key in (secret.stringData ?? secret.data ?? {}), `the Secret holds the key ${key}`);
  // Readable by the desktop's group (fsGroup) and nobody else.
  assert.equal(volume.secret.defaultMode & 0o007, 0);
  assert.equal(pod.securityContext.fsGroup, pod.securityContext.runAsGroup);
});

test('the desktop runs unprivileged, as the image\'s own user', () => {
  const containerfile = readFileSync(join(deployDir, 'Containerfile'), 'utf8');
  const [, user, group] = /^USER (\d+):(\d+)$/m.exec(containerfile);
  assert.equal(pod.securityContext.runAsNonRoot, true);
  assert.equal(pod.securityContext.runAsUser, Number(user));
  assert.equal(pod.securityContext.runAsGroup, Number(group));
  assert.notEqual(pod.securityContext.runAsUser, 0);
  assert.equal(pod.automountServiceAccountToken, false);
  assert.equal(desktop.securityContext.allowPrivilegeEscalation, false);
  assert.notEqual(desktop.securityContext.privileged, true);
  assert.deepEqual(desktop.securityContext.capabilities.drop, ['ALL']);
  assert.equal(desktop.securityContext.capabilities.add, undefined);
});

test('requests fit within limits', () => {
  for (const resource of ['cpu', 'memory']) {
    const request = quantity(desktop.resources.requests[resource]);
    const limit = quantity(desktop.resources.limits[resource]);
    assert.ok(request > 0 && request <= limit, `${resource}: ${request} <= ${limit}`);
  }
});
