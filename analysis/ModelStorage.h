#pragma once
// Classes and models in the plate database. A class is a row of "class" and
// one "class_plate" row per plate with the indices of its checked colonies; a
// model is a row of "model" with its database stream, linked to a shared
// "featureset" and "svm" row and, through "model_class", to its classes.
// Rows are found and shared by content hash and never updated: a changed
// class or model is a new row.
//
// Every save and copy writes its rows in one transaction: on any failure
// nothing of it stays and the result carries the reason. Progress (bar 2
// classes, bar 3 models) and questions go to the connection's delegate; its
// Stop ends an operation without keeping a part of it. The connection is
// held busy throughout, as for plates.
#include "database/MysqlCustom.h"
#include "runtime/Result.h"

#include <QString>

class TClassList;
class TMysqlSabrevo;
class TPlateList;

// Names longer than the name columns take are refused before anything is
// written.
constexpr int kStoredNameLength = 80;

// The class's row id; a stored class with the same hash is reused and nothing
// is written. Sets aClass.DBId (and the plates' ids) only when stored.
TResult<int> SaveClass(TMysqlSabrevo& db, TPlateList& aClass);
// Reads class ClassID with its plates (colony images with LoadImages) and its
// checked colonies; aClass is replaced only on success. A plate that cannot
// be loaded is left out; stored indices outside a plate are ignored.
TStatus LoadClass(TMysqlSabrevo& db, int ClassID, TPlateList& aClass, bool LoadImages);
// Copies class ID of src, with the plates it needs, into dst; its id there.
TResult<int> CopyClass(TMysqlSabrevo& src, TMysqlSabrevo& dst, int ID);

// The model's row id. When a model with the same hash is stored, the ids of
// the model and its classes are taken from it, and with Ignore (or unless
// the delegate agrees to replace it) it is kept. Other models of the same
// name are deleted first when the delegate agrees.
TResult<int> SaveModel(TMysqlSabrevo& db, TClassList& Model, bool Ignore);
// Reads model ModelID with its classes; Model is replaced only on success.
// An SVM, model stream or feature set that cannot be read leaves the model
// untrained and is told through the delegate; a missing feature set,
// settings the registries refuse (TClassList::CheckSettings), a class that
// cannot be read or Stop fail the load, and leave the registries as they
// were.
TStatus LoadModel(TMysqlSabrevo& db, int ModelID, TClassList& Model, bool LoadImages);
// Copies model ID of src, with its classes and plates, into dst; its id there.
TResult<int> CopyModel(TMysqlSabrevo& src, TMysqlSabrevo& dst, int ID);

// Deletes a model, its class links and colony classes, and its SVM and
// feature set unless another model uses them; all or nothing. A model that
// is not there is no error.
TStatus DeleteModel(TMysqlSabrevo& db, int ModelID);
// Deletes every model of that name; stops at the first failure.
TStatus DeleteModelsByName(TMysqlSabrevo& db, const QString& name);
// The id of the stored model with Model's hash, 0 when none.
int ModelExists(TMysqlSabrevo& db, TClassList& Model);
// The class ids of a model in their stored order.
TRows ModelClassIds(TMysqlSabrevo& db, int ModelID);
