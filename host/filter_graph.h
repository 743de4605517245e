// A small filter graph: source filters whose chosen output pins are connected to sink pins,
// run against a reference clock (samples presented at their times) or as fast as possible.
// Stopping ends the sinks first, so a sink blocked in Receive lets its streaming thread go.
#pragma once

#include <vector>

#include "host/sink_pin.h"
#include "platform/dshow.h"

class CFilterGraph {
public:
    CFilterGraph() = default;
    ~CFilterGraph();  // stops, disconnects and releases everything
    CFilterGraph(const CFilterGraph&) = delete;
    CFilterGraph& operator=(const CFilterGraph&) = delete;

    // Holds a reference to the filter.
    HRESULT AddFilter(IBaseFilter* pFilter);
    // The filter's output pins, in its order (each with a reference the caller releases).
    static std::vector<IPin*> OutputPins(IBaseFilter* pFilter);
    // Connects pOut to a new sink (returned, owned by the graph; also in *ppSink when given).
    HRESULT ConnectToSink(IPin* pOut, CSinkPin** ppSink = nullptr, const AM_MEDIA_TYPE* pmt = nullptr);
    // Connects pOut to the given sink (the graph takes a reference).
    HRESULT ConnectToSink(IPin* pOut, CSinkPin* pSink, const AM_MEDIA_TYPE* pmt);
    // Connects every output pin of every filter to a sink of its own.
    HRESULT ConnectAll();

    HRESULT Run(bool bClocked);
    HRESULT Stop();
    void DisconnectAll();
    bool IsRunning() const { return m_bRunning; }
    const std::vector<CSinkPin*>& Sinks() const { return m_apSinks; }

private:
    struct Connection {
        IPin* pOut;
        CSinkPin* pSink;
    };
    std::vector<IBaseFilter*> m_apFilters;
    std::vector<CSinkPin*> m_apSinks;
    std::vector<Connection> m_aConnections;
    IReferenceClock* m_pClock = nullptr;
    bool m_bRunning = false;
};
