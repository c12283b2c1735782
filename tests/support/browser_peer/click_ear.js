// Reports the context time of the first loud sample after a quiet spell: a click's arrival.
class ClickEar extends AudioWorkletProcessor {
    constructor(options) {
        super();
        this.threshold = options.processorOptions.threshold;
        this.quietFrames = 0;
    }
    process(inputs) {
        const input = inputs[0][0];
        if (!input)
            return true;
        for (let i = 0; i < input.length; ++i) {
            if (Math.abs(input[i]) > this.threshold) {
                if (this.quietFrames > sampleRate * 0.1)
                    this.port.postMessage(currentTime + i / sampleRate);
                this.quietFrames = 0;
            } else {
                ++this.quietFrames;
            }
        }
        return true;
    }
}
registerProcessor('click-ear', ClickEar);
