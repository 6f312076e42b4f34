// Runs an original TF.js graph model with the pure-JavaScript CPU backend.
// Usage: node tfjs_reference.js MODEL.json INPUT.f32 N H W C OUT.f32 output-names...
// The input is raw float32 in NHWC order; the outputs are written as raw float32 one after
// another, and each output's shape is printed.
const fs = require('fs');
const path = require('path');
const tf = require('@tensorflow/tfjs-core');
require('@tensorflow/tfjs-backend-cpu');
const tfc = require('@tensorflow/tfjs-converter');

function fileHandler(jsonPath) {
  return {
    load: async () => {
      const model = JSON.parse(fs.readFileSync(jsonPath, 'utf8'));
      const dir = path.dirname(jsonPath);
      const specs = [];
      const buffers = [];
      for (const group of model.weightsManifest) {
        specs.push(...group.weights);
        for (const p of group.paths) buffers.push(fs.readFileSync(path.join(dir, p)));
      }
      const all = Buffer.concat(buffers);
      return {
        modelTopology: model.modelTopology,
        format: model.format,
        generatedBy: model.generatedBy,
        convertedBy: model.convertedBy,
        weightSpecs: specs,
        weightData: all.buffer.slice(all.byteOffset, all.byteOffset + all.length),
      };
    },
  };
}

async function main() {
  const [modelPath, inputPath, n, h, w, c, outPath, ...names] = process.argv.slice(2);
  await tf.setBackend('cpu');
  const model = await tfc.loadGraphModel(fileHandler(modelPath));
  const raw = fs.readFileSync(inputPath);
  const data = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
  const x = tf.tensor(data, [Number(n), Number(h), Number(w), Number(c)]);
  let outs = model.execute(x, names);
  if (!Array.isArray(outs)) outs = [outs];
  const chunks = [];
  for (const o of outs) {
    console.log(o.shape.join('x'));
    chunks.push(Buffer.from((await o.data()).buffer));
  }
  fs.writeFileSync(outPath, Buffer.concat(chunks));
}

main().catch((e) => { console.error(e); process.exit(1); });
