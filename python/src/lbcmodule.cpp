// SPDX-License-Identifier: BSD-2-Clause
// lbc._lbc, the codec in Python: the streaming Encoder and Decoder over the
// library's C API, and the whole-signal loops (conversion to and from 8 kHz,
// coding, loss). Arguments are checked first, with the interpreter lock
// held, so that a bad one is a TypeError or ValueError before the codec sees
// anything; the loops then run on the caller's buffers, read in place
// whatever their strides, with the lock released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <lbc/lbc.h>

#include "driver/lbcconvert.h"
#include "driver/lbcloss.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ the lock

// Set by the tests only: the loops keep the interpreter lock, to show what
// releasing it gives.
std::atomic<bool> HoldLock{false};

// Runs Job with the interpreter lock released.
template <class Work>
auto Unlocked(Work &&Job)
{
    // The flag is read once on entry, so a change takes effect from the next call and leaves a job
    // in progress as it is.
    if (HoldLock.load())
        return Job();
    // Release takes the lock back in its destructor, both when Job returns and when it throws, so
    // an exception from the codec loops reaches pybind11 with the lock held. Until then Job must
    // not touch Python objects or their reference counts: callers fetch raw pointers beforehand
    // and build their Python results afterwards.
    py::gil_scoped_release Release;
    return Job();
}

// Gives the name used in error messages, such as "float" for the object 6.3. It runs Python code,
// so the interpreter lock must be held.
std::string Type_Name(const py::handle &Obj) { return py::str(py::type::handle_of(Obj).attr("__name__")); }

// ------------------------------------------------------------ arguments

int Rate_Of(const py::handle &Rate)
{
    // A float is refused even when its value is right: 6.3 gives TypeError, the string "6.3" is
    // accepted.
    if (!py::isinstance<py::str>(Rate))
        throw py::type_error("rate must be \"6.3\" or \"5.3\" (a string), not " + Type_Name(Rate));
    const std::string Text = Rate.cast<std::string>();
    // The text must match exactly, so "6.30" or " 6.3" falls through to the ValueError.
    if (Text == "6.3")
        return LBC_RATE_63;
    if (Text == "5.3")
        return LBC_RATE_53;
    throw py::value_error("rate must be \"6.3\" or \"5.3\", not \"" + Text + "\"");
}

const char *Rate_Name(int Rate) { return Rate == LBC_RATE_63 ? "6.3" : "5.3"; }

// True or False (numpy's booleans too); nothing else, so that a setting
// can grow more values later.
bool Switch_Of(const py::handle &Value, const char *Name)
{
    if (py::isinstance<py::bool_>(Value) || Type_Name(Value) == "bool_")
        return Value.cast<bool>();
    throw py::type_error(std::string(Name) + " must be True or False, not " + Type_Name(Value));
}

// vad: False (off), True or "format" (the format's detector), "robust" (the
// noise-robust detector); the flag it gives the encoder.
int Vad_Of(const py::handle &Vad)
{
    // Tested before the strings, so that True and "format" end in the same flag. An integer such
    // as 1 matches neither branch and gets the ValueError at the end.
    if (py::isinstance<py::bool_>(Vad) || Type_Name(Vad) == "bool_")
        return Vad.cast<bool>() ? LBC_VAD : 0;
    if (py::isinstance<py::str>(Vad)) {
        const std::string Text = Vad.cast<std::string>();
        if (Text == "format")
            return LBC_VAD;
        if (Text == "robust")
            return LBC_VAD_ROBUST;
    }
    throw py::value_error("vad must be False, True, \"format\" or \"robust\", not " +
                          std::string(py::repr(Vad)));
}

// The encoder complexity: an integer (not a bool) from 0 to LBC_COMPLEXITY_MAX.
int Complexity_Of(const py::handle &Level)
{
    const std::string Range = "0 to " + std::to_string(LBC_COMPLEXITY_MAX);
    // Python's bool is a subclass of int and passes PyIndex_Check, so without the first test True
    // would be taken as level 1. PyIndex_Check admits integer types that are not int, such as
    // numpy's, and turns away floats, even 2.0.
    if (py::isinstance<py::bool_>(Level) || Type_Name(Level) == "bool_" || !PyIndex_Check(Level.ptr()))
        throw py::value_error("complexity must be an integer " + Range + ", not " + Type_Name(Level) + " " +
                              std::string(py::repr(Level)));
    // PyNumber_Index returns a new reference, which the steal hands to Index to release. On
    // failure it returns null with a Python error set, and error_already_set carries that error on
    // to the caller.
    const auto Index = py::reinterpret_steal<py::object>(PyNumber_Index(Level.ptr()));
    if (!Index)
        throw py::error_already_set();
    int Overflow = 0;
    // A value too large for long long sets Overflow to 1 or -1 without raising a Python error. So
    // 10**30 is reported as out of range like 4 is, with its full digits taken from Index rather
    // than from N.
    const long long N = PyLong_AsLongLongAndOverflow(Index.ptr(), &Overflow);
    if (Overflow != 0 || N < 0 || N > LBC_COMPLEXITY_MAX)
        throw py::value_error("complexity " + std::string(py::str(Index)) + " outside " + Range);
    return static_cast<int>(N);
}

int Sample_Rate_Of(const py::handle &Rate)
{
    // Works like Complexity_Of: True would otherwise pass as 1 Hz, and 8000.0 is refused because a
    // float has no index form.
    if (py::isinstance<py::bool_>(Rate) || !PyIndex_Check(Rate.ptr()))
        throw py::type_error("sample_rate must be an integer number of Hz, not " + Type_Name(Rate));
    const auto Index = py::reinterpret_steal<py::object>(PyNumber_Index(Rate.ptr()));
    if (!Index)
        throw py::error_already_set();
    int Overflow = 0;
    const long long Hz = PyLong_AsLongLongAndOverflow(Index.ptr(), &Overflow);
    // Both limits are themselves accepted. The check comes before the narrowing to int, so a huge
    // value cannot wrap round into the range.
    if (Overflow != 0 || Hz < MinAudioRate || Hz > MaxAudioRate)
        throw py::value_error("sample_rate " + std::string(py::str(Index)) + " Hz outside " +
                              std::to_string(MinAudioRate) + " to " + std::to_string(MaxAudioRate) +
                              " Hz");
    return static_cast<int>(Hz);
}

// ------------------------------------------------------------ signals

enum class Sample { Int16, Float32, Float64 };

// Samples of one type in Channels rows of Length, at any strides (bytes);
// the array is held for as long as the signal is read.
struct Signal {
    // Owns a reference to the numpy array, which keeps Data valid. Copying or destroying a Signal
    // changes that reference count, so it must be done with the interpreter lock held; the
    // unlocked loops use it by reference.
    py::array Array;
    Sample Type = Sample::Int16;
    const char *Data = nullptr;
    size_t Channels = 1, Length = 0;
    // Strides are signed byte counts and may be negative, as for x[::-1]. ChannelStride stays 0
    // for a one-dimensional array, so channel 0 resolves to Data itself and readers need no
    // special case.
    py::ssize_t ChannelStride = 0, SampleStride = 0;
};

// x as a signal: int16, float32 or float64 (Int16Only: int16), of shape
// (n,) or (channels, n) (Mono: (n,) only).
Signal Signal_Of(const py::handle &X, const char *Name, bool Int16Only, bool Mono)
{
    Signal S;
    // An existing array comes back as it is, without a copy; other objects, such as a list, are
    // converted by numpy first. When that fails, ensure clears numpy's error and returns an empty
    // array, and the message below replaces it.
    S.Array = py::array::ensure(X);
    if (!S.Array)
        throw py::type_error(std::string(Name) + " must be an array of samples, not " + Type_Name(X));
    // These tests compare the element type only and say nothing about layout, so a sliced or
    // transposed array passes uncopied. No type is converted: a list of Python ints becomes a
    // wider integer array and is refused.
    if (py::isinstance<py::array_t<int16_t>>(S.Array))
        S.Type = Sample::Int16;
    else if (!Int16Only && py::isinstance<py::array_t<float>>(S.Array))
        S.Type = Sample::Float32;
    else if (!Int16Only && py::isinstance<py::array_t<double>>(S.Array))
        S.Type = Sample::Float64;
    else
        throw py::type_error(std::string(Name) + " must hold " +
                             (Int16Only ? "int16" : "int16, float32 or float64") + " samples, not " +
                             std::string(py::str(S.Array.dtype())));
    const py::ssize_t Dims = S.Array.ndim();
    // A zero-dimensional array must be stopped here, because the code below reads the shape at
    // Dims - 1.
    if (Mono ? Dims != 1 : Dims < 1 || Dims > 2)
        throw py::value_error(std::string(Name) + " has " + std::to_string(Dims) + " dimensions: " +
                              (Mono ? "give (n,) samples" : "give (n,) or (channels, n) samples"));
    S.Data = static_cast<const char *>(S.Array.data());
    // The last axis is time. A C-ordered int16 array of shape (2, 100) gives Length 100,
    // SampleStride 2, Channels 2 and ChannelStride 200.
    S.Length = static_cast<size_t>(S.Array.shape(Dims - 1));
    S.SampleStride = S.Array.strides(Dims - 1);
    if (Dims == 2) {
        S.Channels = static_cast<size_t>(S.Array.shape(0));
        S.ChannelStride = S.Array.strides(0);
    }
    return S;
}

// A sample as a fraction of full scale (an int16 sample over 32768, as
// libsndfile reads 16-bit audio).
double Fraction(const Signal &S, size_t Channel, size_t I)
{
    // The indices are made signed before the multiplication, since a negative stride times an
    // unsigned index would wrap.
    const char *P = S.Data + static_cast<py::ssize_t>(Channel) * S.ChannelStride +
                    static_cast<py::ssize_t>(I) * S.SampleStride;
    switch (S.Type) {
    case Sample::Int16: {
        int16_t V;
        // memcpy reads the sample without assuming that its address is aligned, which a strided
        // view does not promise.
        std::memcpy(&V, P, sizeof V);
        // The range is not symmetric: -32768 becomes exactly -1.0, while 32767 becomes just under
        // 1.0.
        return V / 32768.0;
    }
    case Sample::Float32: {
        float V;
        std::memcpy(&V, P, sizeof V);
        // Floating-point samples pass through unscaled, so values beyond full scale are not
        // clipped here.
        return V;
    }
    default: {
        double V;
        std::memcpy(&V, P, sizeof V);
        return V;
    }
    }
}

// An empty signal, or one with NaN or infinite samples, is refused.
void Check_Samples(const Signal &S, const char *Name)
{
    // Callers rely on at least one channel and one sample after this. A shape such as (0, 100) has
    // a length but no channels, so both are tested.
    if (S.Length == 0 || S.Channels == 0)
        throw py::value_error(std::string(Name) + " is empty");
    // A 16-bit integer cannot be NaN or infinite, so the scan over the data is skipped.
    if (S.Type == Sample::Int16)
        return;
    // The position travels as one number, channel times Length plus sample, with -1 for none
    // found. With 2 channels of 100 samples, a NaN at sample 5 of channel 1 gives 105, which the
    // message splits into (1, 5). The scan goes channel by channel, so "first" means the lowest
    // channel, then the lowest sample.
    const long long Bad = Unlocked([&] {
        for (size_t c = 0; c < S.Channels; c++)
            for (size_t i = 0; i < S.Length; i++)
                if (!std::isfinite(Fraction(S, c, i)))
                    return static_cast<long long>(c * S.Length + i);
        return -1LL;
    });
    if (Bad >= 0)
        throw py::value_error(std::string(Name) + " holds NaN or infinite samples (the first at index " +
                              (S.Channels > 1 ? "(" + std::to_string(Bad / S.Length) + ", " +
                                                    std::to_string(Bad % S.Length) + ")"
                                              : std::to_string(Bad)) +
                              ")");
}

// The converter's source: channels First to First + Channels - 1 of a
// signal, interleaved.
struct SignalReader {
    const Signal *S;
    // Pos counts samples per channel already read, not interleaved values, and is shared by all
    // the channels of the reader.
    size_t First, Channels, Pos;
};

// Pull callback of the converter: State is the SignalReader, Max is a count of frames, and Frames
// needs room for Max * Channels doubles. The return value is also in frames and falls to 0 once
// the signal is used up.
size_t Read_Signal(void *State, double *Frames, size_t Max)
{
    auto *R = static_cast<SignalReader *>(State);
    const size_t N = std::min(Max, R->S->Length - R->Pos);
    // With two channels, sample i of the first goes to index 2i and of the second to 2i + 1,
    // whichever way the array itself is laid out.
    for (size_t i = 0; i < N; i++)
        for (size_t c = 0; c < R->Channels; c++)
            Frames[i * R->Channels + c] = Fraction(*R->S, R->First + c, R->Pos + i);
    R->Pos += N;
    return N;
}

// 8 kHz speech from channels First to First + Channels - 1 of a signal at
// Rate Hz, taken a frame at a time. 8 kHz mono int16 is the speech itself,
// copied as it stands; anything else is converted as the program converts
// an audio file.
class SpeechReader {
public:
    // Keeps a reference to S, so the Signal must outlive the reader. It touches no Python object
    // and throws only C++ exceptions, so it can be built inside Unlocked.
    SpeechReader(const Signal &S, int Rate, size_t First, size_t Channels)
        : S(S), Reader{&S, First, Channels, 0}
    {
        // On this path Conv stays null, which is how Take recognises it. A (1, n) int16 array at 8
        // kHz qualifies as well as an (n,) one.
        if (Rate == SpeechRate && Channels == 1 && S.Type == Sample::Int16)
            return;
        std::string Error;
        // The converter receives the address of the Reader member and pulls samples through it.
        // That is why copying is deleted: a copy would own the same converter, which would still
        // point into the first object.
        Conv = Open_Converter(Rate, static_cast<int>(Channels), Read_Signal, &Reader, &Error);
        if (Conv == nullptr)
            throw std::runtime_error(Error);
    }
    ~SpeechReader() { Close_Converter(Conv); }
    SpeechReader(const SpeechReader &) = delete;
    SpeechReader &operator=(const SpeechReader &) = delete;

    // Takes up to Len samples; returns the number taken.
    size_t Take(int16_t *Pcm, size_t Len)
    {
        // The callers take a count below Len as the end of the speech, on this path as on the
        // direct one.
        if (Conv != nullptr) {
            const long Got = Convert_Speech(Conv, Pcm, static_cast<long>(Len));
            if (Got < 0)
                throw std::runtime_error("resampler failed");
            return static_cast<size_t>(Got);
        }
        // At the end of the signal N is 0 and nothing is copied, so further calls are harmless and
        // keep returning 0.
        const size_t N = std::min(Len, S.Length - Reader.Pos);
        const char *P = S.Data + static_cast<py::ssize_t>(Reader.First) * S.ChannelStride;
        // Samples are copied one by one because they may lie apart: every second sample of an
        // int16 array has a stride of 4 bytes.
        for (size_t i = 0; i < N; i++)
            std::memcpy(Pcm + i, P + static_cast<py::ssize_t>(Reader.Pos + i) * S.SampleStride, 2);
        Reader.Pos += N;
        return N;
    }

private:
    const Signal &S;
    SignalReader Reader;
    SpeechConverter *Conv = nullptr;
};

// The converter's sink on the way back: samples of one row of an output
// array of the input's type (int16 rounded and saturated as the decoder's
// samples are, floats as fractions of full scale clipped to [-1, 1]).
struct SignalWriter {
    char *Data;
    py::ssize_t Stride;
    Sample Type;
    // The next sample's index within the row. It carries over from one call of Write_Signal to the
    // next, so the output may arrive in pieces of any length.
    size_t Pos;
};

// Push callback: State is a SignalWriter and Samples are in 16-bit units, not fractions. The
// caller must not send more samples than the row has room for, since Pos is not checked against a
// length.
void Write_Signal(void *State, const double *Samples, size_t Len)
{
    auto *W = static_cast<SignalWriter *>(State);
    for (size_t i = 0; i < Len; i++, W->Pos++) {
        char *P = W->Data + static_cast<py::ssize_t>(W->Pos) * W->Stride;
        if (W->Type == Sample::Int16) {
            const int16_t V = To_Pcm(Samples[i]);
            std::memcpy(P, &V, sizeof V);
        } else if (W->Type == Sample::Float32) {
            // Scales back by the divisor Fraction uses, then clips before narrowing to float:
            // 16384.0 becomes 0.5, and 40000.0, about 1.22 of full scale, becomes 1.0.
            const float V = static_cast<float>(std::clamp(Samples[i] / 32768.0, -1.0, 1.0));
            std::memcpy(P, &V, sizeof V);
        } else {
            const double V = std::clamp(Samples[i] / 32768.0, -1.0, 1.0);
            std::memcpy(P, &V, sizeof V);
        }
    }
}

// ------------------------------------------------------------ coded data

// A bytes-like object's bytes, held while they are read.
class ByteView {
public:
    ByteView(const py::handle &Obj, const char *Name)
    {
        // PyBUF_SIMPLE asks for one contiguous run of bytes, so a memoryview with gaps is refused.
        // The interpreter's own error is cleared to give way to one that names the argument. As
        // the constructor then throws, the destructor does not run and no unacquired buffer is
        // released.
        if (PyObject_GetBuffer(Obj.ptr(), &View, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            throw py::type_error(std::string(Name) +
                                 " must be bytes-like (bytes, bytearray, a contiguous memoryview or "
                                 "array), not " + Type_Name(Obj));
        }
    }
    // Releasing the buffer needs the interpreter lock, so a ByteView must be declared outside the
    // Unlocked job that reads it.
    ~ByteView() { PyBuffer_Release(&View); }
    ByteView(const ByteView &) = delete;
    ByteView &operator=(const ByteView &) = delete;
    const uint8_t *Data() const { return static_cast<const uint8_t *>(View.buf); }
    size_t Size() const { return static_cast<size_t>(View.len); }

private:
    Py_buffer View{};
};

// The number of coded frames in Len bytes; a last frame cut short is refused.
size_t Count_Frames(const uint8_t *Data, size_t Len, const char *Name)
{
    // Walks from header to header, since a frame's size is known only from its first byte. Sizes
    // are at least 1, so the loop advances. Given 34 bytes whose two headers both announce 24, it
    // stops at Pos 24 and reports "ends inside frame 1 (10 of its 24 bytes)".
    size_t Pos = 0, Frames = 0;
    while (Pos < Len) {
        const size_t Size = static_cast<size_t>(lbc_frame_bytes(Data[Pos]));
        if (Pos + Size > Len)
            throw py::value_error(std::string(Name) + " ends inside frame " + std::to_string(Frames) +
                                  " (" + std::to_string(Len - Pos) + " of its " + std::to_string(Size) +
                                  " bytes): coded data is whole frames");
        Pos += Size;
        Frames++;
    }
    return Frames;
}

// One flag per frame, true for a lost frame: booleans or integers
// (nonzero: lost, as in an erasure file), Frames of them. None: no loss.
std::vector<uint8_t> Lost_Of(const py::handle &Lost, size_t Frames)
{
    // An empty vector stands for no loss, and the loops test for that before indexing. Otherwise
    // the vector has exactly Frames entries, a plain copy that they can read without the
    // interpreter lock.
    std::vector<uint8_t> Flags;
    if (Lost.is_none())
        return Flags;
    py::array A = py::array::ensure(Lost);
    // Kind 'O' is numpy's code for objects and also marks a failed conversion here, so both end in
    // the same TypeError. Floating-point arrays are refused too.
    const char Kind = A ? A.dtype().kind() : 'O';
    if (Kind != 'b' && Kind != 'i' && Kind != 'u')
        throw py::type_error("lost must be booleans (or integers, nonzero for lost), one per frame, not " +
                             (A ? std::string(py::str(A.dtype())) : Type_Name(Lost)));
    if (A.ndim() != 1 || static_cast<size_t>(A.size()) != Frames)
        throw py::value_error("lost must have one flag per frame: " + std::to_string(Frames) +
                              " frames, but lost has shape " + std::string(py::str(A.attr("shape"))));
    // The step through bool reduces any nonzero value to 1. Casting straight to uint8 would turn
    // 256 into 0 and lose the flag. The view then reads the one-byte booleans as uint8.
    py::array_t<uint8_t> Nonzero = A.attr("astype")("bool").attr("view")("uint8");
    auto Flag = Nonzero.unchecked<1>();
    Flags.resize(Frames);
    for (size_t k = 0; k < Frames; k++)
        Flags[k] = Flag(static_cast<py::ssize_t>(k));
    return Flags;
}

// ------------------------------------------------------------ objects

struct Encoder_Free {
    void operator()(lbc_encoder *Enc) const { lbc_encoder_destroy(Enc); }
};
struct Decoder_Free {
    void operator()(lbc_decoder *Dec) const { lbc_decoder_destroy(Dec); }
};
using EncoderPtr = std::unique_ptr<lbc_encoder, Encoder_Free>;
using DecoderPtr = std::unique_ptr<lbc_decoder, Decoder_Free>;

// Rate and Flags come from the checks above and are valid, so NULL can only mean that memory ran
// out; pybind11 turns bad_alloc into MemoryError.
EncoderPtr New_Encoder(int Rate, int Flags)
{
    EncoderPtr Enc(lbc_encoder_create(Rate, Flags));
    if (!Enc)
        throw std::bad_alloc();
    return Enc;
}

// Postfilter has the opposite sense of the C flag: true passes 0, false passes LBC_NO_POSTFILTER.
DecoderPtr New_Decoder(bool Postfilter)
{
    DecoderPtr Dec(lbc_decoder_create(Postfilter ? 0 : LBC_NO_POSTFILTER));
    if (!Dec)
        throw std::bad_alloc();
    return Dec;
}

// The encoder's settings, as the keyword arguments give them.
struct EncoderSettings {
    int Rate, Vad, Complexity;  // Vad: 0, LBC_VAD or LBC_VAD_ROBUST
    bool Highpass;

    // The members are initialised in the order they are declared, so with several bad arguments
    // the error names the first of rate, vad, complexity and highpass. The checks query Python
    // objects and need the interpreter lock.
    EncoderSettings(const py::handle &Rate, const py::handle &Vad, const py::handle &Highpass,
                    const py::handle &Complexity)
        : Rate(Rate_Of(Rate)), Vad(Vad_Of(Vad)), Complexity(Complexity_Of(Complexity)),
          Highpass(Switch_Of(Highpass, "highpass"))
    {
    }
    // Robust detection with the high-pass filter off gives 8 | 2 = 10. Complexity is not a flag
    // and is set separately in Create.
    int Flags() const { return Vad | (Highpass ? 0 : LBC_NO_HIGHPASS); }
    // Uses only plain values and the C API, so it can run with the interpreter lock released, as
    // the whole-signal loops do.
    EncoderPtr Create() const
    {
        EncoderPtr Enc = New_Encoder(Rate, Flags());
        // The result needs no check: Enc is not null and Complexity_Of has already bounded the
        // level.
        lbc_encoder_set_complexity(Enc.get(), Complexity);
        return Enc;
    }
};

// Decodes Frames coded frames from Data into Pcm (240 samples each), the
// frames flagged in Lost concealed as lost.
void Decode_Frames(lbc_decoder *Dec, const uint8_t *Data, size_t Frames, const std::vector<uint8_t> &Lost,
                   int16_t *Pcm)
{
    // Data must hold Frames whole frames as Count_Frames counts them, because no length is tested
    // here. Pcm needs room for Frames * 240 samples.
    size_t Pos = 0;
    for (size_t k = 0; k < Frames; k++) {
        const size_t Size = static_cast<size_t>(lbc_frame_bytes(Data[Pos]));
        // A lost frame's bytes are skipped but its header is still read, since Pos must move past
        // it to find the next frame. Its 240 output samples are filled by concealment, so the
        // output keeps its timing.
        if (!Lost.empty() && Lost[k])
            lbc_decode(Dec, nullptr, 0, Pcm + k * LBC_FRAME_SAMPLES);
        else
            lbc_decode(Dec, Data + Pos, Size, Pcm + k * LBC_FRAME_SAMPLES);
        Pos += Size;
    }
}

// Shared by the streaming decoder, which passes its mutex, and by Decode_Signal, whose decoder
// belongs to one call and needs none. All checks finish before the decoder is used, so a refused
// call leaves its state unchanged.
py::array_t<int16_t> Decode_Data(lbc_decoder *Dec, std::mutex *Busy, const py::handle &Data,
                                 const py::handle &Lost)
{
    ByteView View(Data, "data");
    const size_t Frames = Count_Frames(View.Data(), View.Size(), "data");
    const std::vector<uint8_t> Flags = Lost_Of(Lost, Frames);
    py::array_t<int16_t> Pcm(static_cast<py::ssize_t>(Frames * LBC_FRAME_SAMPLES));
    // The pointer is fetched while the interpreter lock is held; the job then writes through it
    // without touching the array object.
    int16_t *Out = Pcm.mutable_data();
    Unlocked([&] {
        // A default-constructed unique_lock owns nothing, so with Busy null no mutex is locked or
        // unlocked.
        std::unique_lock<std::mutex> Lock;
        if (Busy != nullptr)
            Lock = std::unique_lock<std::mutex>(*Busy);
        Decode_Frames(Dec, View.Data(), Frames, Flags, Out);
    });
    return Pcm;
}

// The streaming encoder: one channel of 8 kHz speech, whole frames a call.
// One call at a time codes (a second thread waits for the first).
class Encoder {
public:
    Encoder(const py::object &Rate, const py::object &Vad, const py::object &Highpass,
            const py::object &Complexity)
        : Settings(Rate, Vad, Highpass, Complexity), Enc(Settings.Create())
    {
    }

    // Only whole frames are accepted, because a remainder would have to be padded or kept, and the
    // object holds no samples between calls. All checks come before the codec runs, so a
    // ValueError or TypeError leaves the encoder's state as it was.
    py::bytes Encode(const py::object &Pcm)
    {
        Signal S = Signal_Of(Pcm, "pcm", true, true);
        if (S.Length % LBC_FRAME_SAMPLES != 0)
            throw py::value_error("pcm holds " + std::to_string(S.Length) +
                                  " samples, not whole frames of 240 (" +
                                  std::to_string(S.Length % LBC_FRAME_SAMPLES) + " left over)");
        Bytes Out;
        Unlocked([&] {
            // The mutex is taken after the interpreter lock is released and dropped before that
            // lock is taken back. A thread waiting here therefore does not block the interpreter,
            // and the thread that codes does not wait for the interpreter while it owns Busy.
            std::lock_guard<std::mutex> Lock(Busy);
            // The samples are already known to be mono int16, so this reader takes the direct path
            // and opens no converter.
            SpeechReader Reader(S, SpeechRate, 0, 1);
            int16_t Frame[LBC_FRAME_SAMPLES];
            uint8_t Bits[LBC_MAX_FRAME_BYTES];
            // Reserves the largest size a frame can have: 480 samples are 2 frames, so 48 bytes.
            // The inserts below then need no reallocation, whatever the rate or silence
            // compression yields.
            Out.reserve(S.Length / LBC_FRAME_SAMPLES * LBC_MAX_FRAME_BYTES);
            // The length is a multiple of 240, so Take returns full frames and then 0, which ends
            // the loop. An empty array ends it at once and gives empty bytes.
            while (Reader.Take(Frame, LBC_FRAME_SAMPLES) == LBC_FRAME_SAMPLES) {
                const int Size = lbc_encode(Enc.get(), Frame, Bits);
                Out.insert(Out.end(), Bits, Bits + Size);
            }
        });
        return py::bytes(reinterpret_cast<const char *>(Out.data()), Out.size());
    }

    std::string Rate() const { return Rate_Name(Settings.Rate); }

    void Set_Rate(const py::object &Rate)
    {
        // Checked before anything is stored, so a bad rate leaves both the setting and the encoder
        // as they were.
        const int Code = Rate_Of(Rate);
        // Settings is read and written with the interpreter lock held, while the encoder object is
        // guarded by Busy. If another thread is coding, the property shows the new rate at once,
        // but the encoder takes it only when that call has finished.
        Settings.Rate = Code;
        Unlocked([&] {
            std::lock_guard<std::mutex> Lock(Busy);
            lbc_encoder_set_rate(Enc.get(), Code);
        });
    }

    // False, True (the format's detector) or "robust": true whenever silence
    // compression is on.
    py::object Vad() const
    {
        if (Settings.Vad == LBC_VAD_ROBUST)
            return py::str("robust");
        return py::bool_(Settings.Vad == LBC_VAD);
    }

    bool Highpass() const { return Settings.Highpass; }

    int Complexity() const { return Settings.Complexity; }

    // Follows the pattern of Set_Rate: check, store under the interpreter lock, then pass the
    // level on under Busy, so that it cannot change in the middle of a call that is coding.
    void Set_Complexity(const py::object &Level)
    {
        const int N = Complexity_Of(Level);
        Settings.Complexity = N;
        Unlocked([&] {
            std::lock_guard<std::mutex> Lock(Busy);
            lbc_encoder_set_complexity(Enc.get(), N);
        });
    }

    // Waits for a call in progress on the same encoder. Settings is left alone, which matches the
    // C reset: that keeps the rate, the complexity and the flags.
    void Reset()
    {
        Unlocked([&] {
            std::lock_guard<std::mutex> Lock(Busy);
            lbc_encoder_reset(Enc.get());
        });
    }

    std::string Repr() const
    {
        return std::string("lbc.Encoder(rate=\"") + Rate() + "\", vad=" + Vad_Repr() +
               ", highpass=" + (Highpass() ? "True" : "False") + ", complexity=" +
               std::to_string(Complexity()) + ")";
    }

private:
    std::string Vad_Repr() const
    {
        return Settings.Vad == LBC_VAD_ROBUST ? "\"robust\"" : Settings.Vad == LBC_VAD ? "True" : "False";
    }

    // Must stay declared before Enc, whose initialiser calls Settings.Create().
    EncoderSettings Settings;
    EncoderPtr Enc;
    std::mutex Busy;
};

// The streaming decoder: whole coded frames a call, 240 samples each.
class Decoder {
public:
    explicit Decoder(const py::object &Postfilter)
        : Post(Switch_Of(Postfilter, "postfilter")), Dec(New_Decoder(Post))
    {
    }

    py::array_t<int16_t> Decode(const py::object &Data, const py::object &Lost)
    {
        return Decode_Data(Dec.get(), &Busy, Data, Lost);
    }

    // Advances the decoder's state just as lost frames within Decode would, so the next real frame
    // continues from the concealed speech. Frames of 0 gives an empty array and leaves the state
    // untouched.
    py::array_t<int16_t> Conceal(long long Frames)
    {
        if (Frames < 0)
            throw py::value_error("frames must be 0 or more, not " + std::to_string(Frames));
        py::array_t<int16_t> Pcm(static_cast<py::ssize_t>(Frames * LBC_FRAME_SAMPLES));
        int16_t *Out = Pcm.mutable_data();
        Unlocked([&] {
            std::lock_guard<std::mutex> Lock(Busy);
            for (long long k = 0; k < Frames; k++)
                lbc_decode(Dec.get(), nullptr, 0, Out + k * LBC_FRAME_SAMPLES);
        });
        return Pcm;
    }

    bool Postfilter() const { return Post; }

    void Reset()
    {
        Unlocked([&] {
            std::lock_guard<std::mutex> Lock(Busy);
            lbc_decoder_reset(Dec.get());
        });
    }

    std::string Repr() const { return std::string("lbc.Decoder(postfilter=") + (Post ? "True" : "False") + ")"; }

private:
    // Must stay declared before Dec, which is created from its value.
    bool Post;
    DecoderPtr Dec;
    std::mutex Busy;
};

// ------------------------------------------------------------ whole signals

// The program's frames of a speech input: every whole frame, a trailing
// partial frame dropped, except that speech shorter than one frame is one
// frame padded with zeros.
py::bytes Encode_Signal(const py::object &X, const py::object &SampleRate, const py::object &Rate,
                        const py::object &Vad, const py::object &Highpass, const py::object &Complexity)
{
    Signal S = Signal_Of(X, "x", false, false);
    const int Hz = Sample_Rate_Of(SampleRate);
    const EncoderSettings Settings(Rate, Vad, Highpass, Complexity);
    Check_Samples(S, "x");
    Bytes Out;
    Unlocked([&] {
        EncoderPtr Enc = Settings.Create();
        // All channels go into one reader and come out as a single 8 kHz stream, so a (2, n) input
        // gives one coded signal. Roundtrip_Signal instead codes its channels separately.
        SpeechReader Reader(S, Hz, 0, S.Channels);
        int16_t Frame[LBC_FRAME_SAMPLES];
        uint8_t Bits[LBC_MAX_FRAME_BYTES];
        for (size_t k = 0;; k++) {
            const size_t Got = Reader.Take(Frame, LBC_FRAME_SAMPLES);
            // The test on k lets the first frame through however short it is. At 8 kHz, 500
            // samples give 2 frames and the last 20 are dropped, while 100 samples give 1 frame
            // with 140 zeros after them. Exactly 240 samples give 1 frame, as the second Take
            // returns 0.
            if (Got < LBC_FRAME_SAMPLES && k > 0)
                break;
            // Only the first frame can be short here; for a full one Got is 240 and the range is
            // empty.
            std::fill(Frame + Got, Frame + LBC_FRAME_SAMPLES, 0);
            const int Size = lbc_encode(Enc.get(), Frame, Bits);
            Out.insert(Out.end(), Bits, Bits + Size);
        }
    });
    return py::bytes(reinterpret_cast<const char *>(Out.data()), Out.size());
}

py::array_t<int16_t> Decode_Signal(const py::object &Data, const py::object &Lost, const py::object &Postfilter)
{
    DecoderPtr Dec = New_Decoder(Switch_Of(Postfilter, "postfilter"));
    return Decode_Data(Dec.get(), nullptr, Data, Lost);
}

// The frames roundtrip codes for Samples samples at Rate Hz: enough for
// every sample at 8 kHz (libsoxr gives Samples * 8000 / Rate, rounded) after
// the codec's delay, and one more sample for the way back.
size_t Roundtrip_Frames(size_t Samples, int Rate)
{
    const auto Speech = static_cast<size_t>(std::llround(static_cast<double>(Samples) * SpeechRate / Rate));
    // Rounds up to whole frames by adding 239 before the division. One second at 8 kHz needs 8000
    // + 60 + 1 = 8061 samples, and (8061 + 239) / 240 gives 34 frames, or 8160 samples. The result
    // is at least 1, even for no samples.
    return (Speech + LBC_DELAY_SAMPLES + 1 + LBC_FRAME_SAMPLES - 1) / LBC_FRAME_SAMPLES;
}

// Codes one channel of a signal through the telephone channel into row
// Channel of Out: converted to 8 kHz, coded, decoded with the frames flagged
// in Lost lost, the codec's delay taken off, converted back to the signal's
// rate and type, as long as the input. Returns the coded frames.
Bytes Roundtrip_Channel(const Signal &S, int Rate, size_t Channel, const EncoderSettings &Settings,
                        bool Postfilter, size_t Frames, const std::vector<uint8_t> &Lost,
                        const SignalWriter &Row)
{
    // New codec objects for this channel, so no signal state passes from one channel to the next.
    EncoderPtr Enc = Settings.Create();
    DecoderPtr Dec = New_Decoder(Postfilter);
    SpeechReader Reader(S, Rate, Channel, 1);
    std::vector<int16_t> Decoded(Frames * LBC_FRAME_SAMPLES);
    Bytes Coded;
    int16_t Frame[LBC_FRAME_SAMPLES];
    uint8_t Bits[LBC_MAX_FRAME_BYTES];
    for (size_t k = 0; k < Frames; k++) {
        const size_t Got = Reader.Take(Frame, LBC_FRAME_SAMPLES);
        // Frames covers more than the speech, so the last ones are padded with zeros or consist of
        // them. They push the end of the speech out through the codec's delay.
        std::fill(Frame + Got, Frame + LBC_FRAME_SAMPLES, 0);
        const int Size = lbc_encode(Enc.get(), Frame, Bits);
        Coded.insert(Coded.end(), Bits, Bits + Size);
        // The frame is put into Coded even when it is lost: the loss happens between encoder and
        // decoder, so the returned bytes are what was sent, and the encoder does not learn of it.
        const bool Gone = !Lost.empty() && Lost[k];
        lbc_decode(Dec.get(), Gone ? nullptr : Bits, Gone ? 0 : static_cast<size_t>(Size),
                   Decoded.data() + k * LBC_FRAME_SAMPLES);
    }
    // A working copy, because Row is const and writing advances Pos.
    SignalWriter Writer = Row;
    std::string Error;
    // Skipping the first 60 decoded samples lines the output up with the input. Frames is at least
    // 1, so Decoded has 240 samples or more and the subtraction cannot wrap. S.Length fixes the
    // length of the output.
    if (!Speech_To_Rate(Decoded.data() + LBC_DELAY_SAMPLES, Decoded.size() - LBC_DELAY_SAMPLES, Rate,
                        S.Length, Write_Signal, &Writer, &Error))
        throw std::runtime_error(Error);
    return Coded;
}

py::tuple Roundtrip_Signal(const py::object &X, const py::object &SampleRate, const py::object &Rate,
                           const py::object &Vad, const py::object &Highpass, const py::object &Complexity,
                           const py::object &Lost, const py::object &Postfilter)
{
    Signal S = Signal_Of(X, "x", false, false);
    const int Hz = Sample_Rate_Of(SampleRate);
    const EncoderSettings Settings(Rate, Vad, Highpass, Complexity);
    const bool Post = Switch_Of(Postfilter, "postfilter");
    Check_Samples(S, "x");
    // Lost is checked against this count, so a mask must have as many flags as roundtrip_frames
    // gives for the same length and rate. In the two-dimensional case the same mask applies to
    // each channel.
    const size_t Frames = Roundtrip_Frames(S.Length, Hz);
    const std::vector<uint8_t> Flags = Lost_Of(Lost, Frames);
    std::vector<py::ssize_t> Shape{static_cast<py::ssize_t>(S.Length)};
    if (S.Array.ndim() == 2)
        Shape.insert(Shape.begin(), static_cast<py::ssize_t>(S.Channels));
    // A new C-ordered array with the input's type and shape. Its rows are contiguous even where
    // the input was strided, so the offsets below need only the item size.
    py::array Out(S.Array.dtype(), Shape);
    const py::ssize_t Itemsize = Out.itemsize();
    char *Base = static_cast<char *>(Out.mutable_data());
    // One slot per channel is made beforehand, and the job fills them with plain vectors; the
    // Python bytes are built after the interpreter lock is back.
    std::vector<Bytes> Coded(S.Channels);
    Unlocked([&] {
        for (size_t c = 0; c < S.Channels; c++) {
            // Row c begins c * Length items into the array: with 100 float32 samples per channel,
            // row 1 starts at byte 400.
            const SignalWriter Row{Base + static_cast<py::ssize_t>(c * S.Length) * Itemsize, Itemsize, S.Type, 0};
            Coded[c] = Roundtrip_Channel(S, Hz, c, Settings, Post, Frames, Flags, Row);
        }
    });
    py::list CodedList;
    for (const Bytes &B : Coded)
        CodedList.append(py::bytes(reinterpret_cast<const char *>(B.data()), B.size()));
    return py::make_tuple(Out, CodedList);
}

// Within this function Fraction is the parameter, not the sample reader of that name. The loop
// makes no use of Unlocked and keeps the interpreter lock.
py::array_t<bool> Loss_Mask(long long Frames, double Fraction, double MeanBurst, uint64_t Seed)
{
    if (Frames < 0)
        throw py::value_error("frames must be 0 or more, not " + std::to_string(Frames));
    // Loss_Check answers with the reason for a refusal, or an empty string when the values are
    // usable; that text becomes the ValueError.
    const std::string Why = Loss_Check(Fraction, MeanBurst);
    if (!Why.empty())
        throw py::value_error(Why);
    py::array_t<bool> Mask(static_cast<py::ssize_t>(Frames));
    bool *Out = Mask.mutable_data();
    LossGen Gen;
    Init_Loss(&Gen, Fraction, MeanBurst, Seed);
    // The flags are drawn in frame order from one generator, whose state moves on with each call.
    for (long long k = 0; k < Frames; k++)
        Out[k] = Next_Loss(&Gen);
    return Mask;
}

// Frames by type (LBC_FRAME_ACTIVE_63, _53, SID, UNTRANSMITTED) and bytes.
py::tuple Frame_Counts(const py::object &Data)
{
    ByteView View(Data, "data");
    // Called only for its check that the data ends on a frame boundary; the count is not used.
    Count_Frames(View.Data(), View.Size(), "data");
    size_t Counts[4] = {};
    for (size_t Pos = 0; Pos < View.Size(); Pos += static_cast<size_t>(lbc_frame_bytes(View.Data()[Pos])))
        Counts[lbc_frame_type(View.Data()[Pos])]++;
    return py::make_tuple(Counts[LBC_FRAME_ACTIVE_63], Counts[LBC_FRAME_ACTIVE_53], Counts[LBC_FRAME_SID],
                          Counts[LBC_FRAME_UNTRANSMITTED], View.Size());
}

}  // namespace

PYBIND11_MODULE(_lbc, m)
{
    m.doc() = "The lbc codec's C library in Python (see the package lbc for the documented API).";
    // The cast turns the enumerator into a plain int, which pybind11 exports as a Python int.
    m.attr("FRAME_SAMPLES") = static_cast<int>(LBC_FRAME_SAMPLES);
    m.attr("MAX_FRAME_BYTES") = static_cast<int>(LBC_MAX_FRAME_BYTES);
    m.attr("DELAY_SAMPLES") = static_cast<int>(LBC_DELAY_SAMPLES);
    m.attr("SAMPLE_RATE") = SpeechRate;
    m.attr("MIN_SAMPLE_RATE") = MinAudioRate;
    m.attr("MAX_SAMPLE_RATE") = MaxAudioRate;

    // Encoder contains a mutex and cannot be copied or moved, so pybind11 constructs it in place
    // from the four arguments. They arrive as plain Python objects, which leaves the type checks
    // and their messages to EncoderSettings.
    py::class_<Encoder>(m, "Encoder", R"(Encoder(rate="6.3", vad=False, highpass=True, complexity=0)

The streaming encoder: 8 kHz mono 16-bit speech in, coded frames out, one
channel, its state kept from one call to the next (the C API's encoder).

rate: "6.3" (MP-MLQ, 24-byte frames) or "5.3" (ACELP, 20-byte frames).
vad: silence compression (4-byte SID and 1-byte untransmitted frames
    during noise): False (off), True or "format" (the format's voice
    activity detector, the program's -v), or "robust" (the noise-robust
    detector for noisy rooms and cars, the program's --vad=robust).
highpass: False switches the input high-pass filter off.
complexity: the encoder complexity, an integer 0 (the default, the plain
    encoder) to 3: higher levels search harder for better speech in the
    same format, in more encoder time (the program's --complexity N).

One call codes at a time: a second thread calling the same encoder waits
for the first (the lock is released while coding, so other encoders run).)")
        .def(py::init<const py::object &, const py::object &, const py::object &, const py::object &>(),
             py::kw_only(), py::arg("rate") = "6.3", py::arg("vad") = false, py::arg("highpass") = true,
             py::arg("complexity") = 0)
        .def("encode", &Encoder::Encode, py::arg("pcm"), R"(encode(pcm) -> bytes

Codes pcm, a 1-D int16 array of whole frames (a multiple of 240 samples,
any strides), and returns the coded frames back to back: 24, 20, 4 or 1
bytes each, as the program writes them. Equal to the program's output for
the same samples. An empty array gives b"".

Raises TypeError for samples that are not int16, ValueError for another
shape or a length that is not whole frames.)")
        .def_property("rate", &Encoder::Rate, &Encoder::Set_Rate,
                      R"(The rate, "6.3" or "5.3"; set, it holds from the next frame on.)")
        .def_property_readonly("vad", &Encoder::Vad,
                               R"(False, True (the format's detector) or "robust"; true whenever silence
compression is on.)")
        .def_property_readonly("highpass", &Encoder::Highpass, "True when the input high-pass filter is on.")
        .def_property("complexity", &Encoder::Complexity, &Encoder::Set_Complexity,
                      "The encoder complexity, 0 to 3; set, it holds from the next frame on.")
        .def("reset", &Encoder::Reset,
             "reset()\n\nStarts the signal state over as new; the rate and settings stay.")
        .def("__repr__", &Encoder::Repr);

    py::class_<Decoder>(m, "Decoder", R"(Decoder(postfilter=True)

The streaming decoder: coded frames in, 8 kHz mono 16-bit speech out (240
samples per frame), one channel, its state kept from one call to the next
(the C API's decoder).

postfilter: False switches the pitch and formant postfilters and the gain
    scaling off.

One call decodes at a time: a second thread calling the same decoder waits
for the first.)")
        .def(py::init<const py::object &>(), py::kw_only(), py::arg("postfilter") = true)
        .def("decode", &Decoder::Decode, py::arg("data"), py::arg("lost") = py::none(),
             R"(decode(data, lost=None) -> numpy.ndarray

Decodes data, a bytes-like object of whole coded frames, into an int16
array of 240 samples per frame. lost: None, or one boolean per frame of
data (integers too: nonzero is lost); a frame marked lost is concealed
instead of decoded, exactly as the program conceals a frame its erasure
file marks. Equal to the program's output for the same frames.

Raises TypeError for data that is not bytes-like, ValueError for data that
ends inside a frame or a lost of the wrong length.)")
        .def("conceal", &Decoder::Conceal, py::arg("frames") = 1,
             R"(conceal(frames=1) -> numpy.ndarray

Speech for frames that never arrived (240 samples each): concealment
after speech, comfort noise after silence, as for a lost frame.)")
        .def_property_readonly("postfilter", &Decoder::Postfilter, "True when the postfilters are on.")
        .def("reset", &Decoder::Reset, "reset()\n\nStarts the signal state over as new; the settings stay.")
        .def("__repr__", &Decoder::Repr);

    // These module functions declare no defaults, unlike the classes above, so a caller must
    // supply each argument.
    m.def("encode", &Encode_Signal, py::arg("x"), py::arg("sample_rate"), py::arg("rate"), py::arg("vad"),
          py::arg("highpass"), py::arg("complexity"), "lbc.encode's loop (all arguments given).");
    m.def("decode", &Decode_Signal, py::arg("data"), py::arg("lost"), py::arg("postfilter"),
          "lbc.decode's loop (all arguments given).");
    m.def("roundtrip", &Roundtrip_Signal, py::arg("x"), py::arg("sample_rate"), py::arg("rate"),
          py::arg("vad"), py::arg("highpass"), py::arg("complexity"), py::arg("lost"), py::arg("postfilter"),
          "lbc.roundtrip's loop, lost a mask or None; returns the output and each channel's coded frames.");
    m.def("roundtrip_frames",
          [](long long N, const py::object &Rate) {
              // Tested before the cast to size_t, which would turn a negative count into a huge
              // one.
              if (N < 0)
                  throw py::value_error("samples must be 0 or more, not " + std::to_string(N));
              return Roundtrip_Frames(static_cast<size_t>(N), Sample_Rate_Of(Rate));
          },
          py::arg("samples"), py::arg("sample_rate"), "See lbc.roundtrip_frames.");
    m.def("loss_mask", &Loss_Mask, py::arg("frames"), py::arg("fraction"), py::arg("mean_burst"),
          py::arg("seed"), "See lbc.loss_mask.");
    m.def("frame_counts", &Frame_Counts, py::arg("data"),
          "Frames of coded data by type (active 6.3, active 5.3, SID, untransmitted) and its bytes.");
    m.def("version", [] { return std::string(lbc_version()); }, "The library's lbc_version().");
    // The flag applies to the whole process: it affects the loops of all encoders and decoders
    // started after the change, until it is set back.
    m.def("_hold_lock", [](bool Hold) { HoldLock = Hold; }, py::arg("hold"),
          "Tests only: True makes the loops keep the interpreter lock.");
}
