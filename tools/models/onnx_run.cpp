// Runs an ONNX file in OpenCV's dnn module from a memory buffer, as the program does.
// Usage: onnx_run MODEL.onnx INPUT.f32 N C H W OUT.f32 [output names...]
// Writes the requested outputs (or the last node's output) as raw float32, one after another,
// and prints each output's shape.
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include <opencv2/dnn.hpp>

int main(int argc, char** argv) {
    if (argc < 8) {
        std::cerr << "usage: onnx_run MODEL INPUT N C H W OUT [names...]\n";
        return 2;
    }
    try {
        std::ifstream mf(argv[1], std::ios::binary);
        std::vector<uchar> bytes((std::istreambuf_iterator<char>(mf)), {});
        cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes);
        int dims[4] = {std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                       std::atoi(argv[6])};
        cv::Mat blob(4, dims, CV_32F);
        std::ifstream in(argv[2], std::ios::binary);
        in.read(reinterpret_cast<char*>(blob.data), blob.total() * sizeof(float));
        if (!in) {
            std::cerr << "short input\n";
            return 1;
        }
        net.setInput(blob);
        std::vector<cv::Mat> outs;
        if (argc > 8) {
            std::vector<cv::String> names(argv + 8, argv + argc);
            net.forward(outs, names);
        } else {
            outs.push_back(net.forward());
        }
        std::ofstream of(argv[7], std::ios::binary);
        for (const cv::Mat& o : outs) {
            for (int i = 0; i < o.dims; ++i) std::cout << (i ? "x" : "") << o.size[i];
            std::cout << "\n";
            cv::Mat c = o.isContinuous() ? o : o.clone();
            of.write(reinterpret_cast<const char*>(c.data), c.total() * sizeof(float));
        }
    } catch (const cv::Exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
