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
const pod = statefulSet.spec.template.spec;
const desktop = pod.containers.find((c) => c.name === 'desktop');

test('every manifest is valid against the API schema of its kind', () => {
  assert.deepEqual(documents.map((d) => d.object.kind).sort(), ['Secret', 'Service', 'StatefulSet']);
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
