// The scene graph the window draws with, chosen once at start-up: Qt Quick's OpenGL scene graph
// where OpenGL runs on a graphics processor, its software scene graph where the OpenGL
// implementation rasterises on the CPU (or no OpenGL context can be made at all), which draws
// the same pages at a fraction of the processor time and memory.
#pragma once

#include <QByteArray>

// True for the renderer string of an OpenGL implementation that rasterises on the CPU.
bool IsSoftwareRasterizer(const QByteArray& renderer);

// The GL_RENDERER string of a probe context on an offscreen surface; empty when no context can
// be made. Needs the application object, and leaves the OpenGL driver loaded in this process.
QByteArray ProbeOpenGLRenderer();

// Why the platform already says that OpenGL would rasterise on the CPU, without an OpenGL
// context: Mesa told so through its environment, or (on Linux) no graphics device exists.
// Empty when it cannot tell.
QByteArray SoftwareRenderingSaidByPlatform();

// ProbeOpenGLRenderer in a child process: this program again, with the same arguments and
// VEXTRAL_OPENGL_PROBE set, which RunOpenGLProbeIfAsked answers. Empty when the child fails.
QByteArray ProbeOpenGLRendererInChild();

// In a child started by ProbeOpenGLRendererInChild: prints the renderer on standard output and
// returns the exit status; returns -1 in any other process. Called first thing in main, before
// the application object exists.
int RunOpenGLProbeIfAsked(int argc, char** argv);

// Makes the choice before the first window exists and says it in a debug line. The environment
// of Qt itself wins: with QT_QUICK_BACKEND or QMLSCENE_DEVICE set, Qt's own choice stands, and
// QT_QUICK_BACKEND=opengl keeps the OpenGL scene graph.
// Returns true when the software scene graph was chosen.
bool ChooseSceneGraph();
